// A small engine library whose answers the tests script before each case.
// The test executable links it and the archive layer loads the same file at
// run time, so both see one script and one log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/interfaces.h"

namespace scripted {

// A property value as the engine reports it.
struct Value {
    VARTYPE vt = VT_EMPTY;
    std::uint64_t number = 0;  // read by the width the tag implies
    std::u16string text;       // for VT_BSTR
};

Value text(const std::u16string& value);
Value number(VARTYPE vt, std::uint64_t value);
Value boolean(bool value);

struct Item {
    std::map<PROPID, Value> properties;
    std::vector<Byte> data;
    Int32 operationResult = 0;
};

// Builds an item with a path, optional folder flag and data.
Item fileItem(const std::u16string& path, const std::vector<Byte>& data);
Item folderItem(const std::u16string& path);

struct Script {
    HRESULT createResult = S_OK;
    HRESULT openResult = S_OK;
    bool askPasswordOnOpen = false;
    bool askPasswordOnExtract = false;
    HRESULT countResult = S_OK;
    std::map<PROPID, Value> archiveProperties;
    // Forced answers of property queries, by id (archive) or (index, id).
    std::map<PROPID, HRESULT> archivePropertyResults;
    std::map<std::pair<UInt32, PROPID>, HRESULT> itemPropertyResults;
    std::vector<Item> items;
    bool askForStreams = true;
    // Ends Extract with S_OK even when the callback refused something.
    bool ignoreCallbackFailures = false;
    UInt32 writeChunk = 3;
};

struct Log {
    std::vector<GUID> createdClassIds;
    int liveArchives = 0;
    std::vector<Byte> openedBytes;
    bool maxCheckStartGiven = false;
    int openCallbackQueries = 0;  // successful QueryInterface calls during Open
    unsigned countQueries = 0;
    unsigned itemPropertyQueries = 0;
    unsigned archivePropertyQueries = 0;
    int extractCalls = 0;
    bool extractListNull = false;
    UInt32 extractCount = 0;
    std::vector<UInt32> extractIndices;
    Int32 testMode = -1;
    std::vector<HRESULT> passwordAnswers;
    std::vector<std::u16string> passwords;
    std::vector<HRESULT> getStreamAnswers;
    std::vector<bool> streamsGiven;
    std::vector<HRESULT> operationResultAnswers;
};

Script& script();
Log& log();
// Back to an engine with no items that succeeds at everything.
void reset();

}  // namespace scripted
