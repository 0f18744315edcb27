// What the engine tests need around the engine library: loading it, a
// stream over bytes, an output stream that collects, open and extract
// callbacks that record what the engine asks, and fixtures made at run time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/com_ptr.h"
#include "engine/interfaces.h"

#include "temp_dir.h"
#include "zlib_bytes.h"

namespace enginetest {

using Bytes = std::vector<std::uint8_t>;

// Format ids of the engine's class ids.
enum FormatId : Byte {
    kZip = 0x01, kBZip2 = 0x02, kRar = 0x03, kZ = 0x05, kLzh = 0x06, kSevenZip = 0x07, kCab = 0x08,
    kLzma = 0x0A, kXz = 0x0C, kRar5 = 0xCC, kUdf = 0xE0, kXar = 0xE1, kIso = 0xE7, kRpm = 0xEB,
    kAr = 0xEC, kCpio = 0xED, kTar = 0xEE, kGZip = 0xEF,
};

// The engine library under test, loaded once for the test process; null
// when it does not load (a test then asserts it is there).
CreateObjectFunc createObject();

// Base of the test-side COM objects: count starts at 0, last Release deletes.
class RefCounted {
public:
    virtual ~RefCounted() = default;
    ULONG addRef() { return ++m_count; }
    ULONG release() {
        const ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    ULONG count() const { return m_count; }

private:
    ULONG m_count = 0;
};

class MemoryInStream final : public RefCounted, public IInStream, public IInStreamMemory {
public:
    explicit MemoryInStream(Bytes data) : m_data(std::move(data)) {}
    // From then on the stream shows its bytes in place (IInStreamMemory),
    // as the archive layer's memory stream does.
    void showMemory() { m_showsMemory = true; }
    HRESULT GetMemory(const Byte** data, UInt64* size) override;
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Read(void* data, UInt32 size, UInt32* processed) override;
    HRESULT Seek(Int64 offset, UInt32 origin, UInt64* position) override;

    UInt64 bytesRead() const { return m_bytesRead; }
    // From then on every Read at `from` or beyond fails with `status`.
    void failReadsWith(HRESULT status, UInt64 from = 0) {
        m_readFailure = status;
        m_failFrom = from;
    }

private:
    Bytes m_data;
    bool m_showsMemory = false;
    UInt64 m_position = 0;
    UInt64 m_bytesRead = 0;
    HRESULT m_readFailure = S_OK;
    UInt64 m_failFrom = 0;
};

// How a CollectingOutStream answers Write.
struct WriteBehaviour {
    UInt32 maxPerWrite = 0xFFFFFFFFu;  // partial writes below the request
    HRESULT status = S_OK;             // a failure status for every write
    bool claimsNothing = false;        // S_OK with nothing processed
    bool claimsMore = false;           // S_OK with more processed than asked
};

// An output stream that keeps what it is written, in how many writes and
// the largest of them.
class CollectingOutStream final : public RefCounted, public ISequentialOutStream {
public:
    explicit CollectingOutStream(WriteBehaviour behaviour = {}) : behaviour(behaviour) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Write(const void* data, UInt32 size, UInt32* processed) override;

    WriteBehaviour behaviour;
    Bytes collected;
    std::size_t largestWrite = 0;
    int writes = 0;
};

// Answers password requests with `password`, or refuses them with `refusal`
// when no password is set; without either it offers no password interface.
struct PasswordAnswer {
    std::optional<std::u16string> password;
    HRESULT refusal = E_ABORT;
    bool offered = true;
};

class OpenCallback final : public RefCounted, public IArchiveOpenCallback, public ICryptoGetTextPassword {
public:
    explicit OpenCallback(PasswordAnswer answer = {}) : m_answer(std::move(answer)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT SetTotal(const UInt64*, const UInt64*) override { return S_OK; }
    HRESULT SetCompleted(const UInt64*, const UInt64*) override { return S_OK; }
    HRESULT CryptoGetTextPassword(BSTR* password) override;
    int passwordRequests() const { return m_requests; }

private:
    PasswordAnswer m_answer;
    int m_requests = 0;
};

// One call the engine made on the extract callback.
struct ExtractEvent {
    enum Kind { GetStream, Prepare, Result } kind;
    UInt32 index;   // for GetStream; the current item for the others
    Int32 value;    // ask mode or operation result
};

class RecordingExtractCallback final : public RefCounted,
                                       public IArchiveExtractCallback,
                                       public ICryptoGetTextPassword {
public:
    explicit RecordingExtractCallback(PasswordAnswer answer = {}) : m_answer(std::move(answer)) {}
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64*) override { return S_OK; }
    HRESULT GetStream(UInt32 index, ISequentialOutStream** out, Int32 askMode) override;
    HRESULT PrepareOperation(Int32 askMode) override;
    HRESULT SetOperationResult(Int32 result) override;
    HRESULT CryptoGetTextPassword(BSTR* password) override;

    // Hands out no output stream (the engine then only decodes).
    void withoutStreams() { m_giveStreams = false; }
    // GetStream for `index` answers `status`.
    void failGetStream(UInt32 index, HRESULT status) { m_getStreamFailure = {index, status}; }
    // SetOperationResult answers `status` after the first item.
    void failResults(HRESULT status) { m_resultStatus = status; }
    // Output streams fail their writes with `status`.
    void failWrites(HRESULT status) { m_writeFailure = status; }
    // Output streams lend their memory (IOutStreamWindow), as the Python
    // module's do; a failing stream fails its windows too.
    void lendWindows() { m_lendWindows = true; }

    const std::vector<ExtractEvent>& events() const { return m_events; }
    std::map<UInt32, Bytes>& data() { return m_data; }
    std::map<UInt32, Int32> results() const;
    int passwordRequests() const { return m_requests; }

private:
    PasswordAnswer m_answer;
    bool m_giveStreams = true;
    std::optional<std::pair<UInt32, HRESULT>> m_getStreamFailure;
    HRESULT m_resultStatus = S_OK;
    HRESULT m_writeFailure = S_OK;
    bool m_lendWindows = false;
    UInt32 m_current = 0;
    std::vector<ExtractEvent> m_events;
    std::map<UInt32, Bytes> m_data;
    int m_requests = 0;
};

// An engine archive object of one format, opened over bytes.
struct Opened {
    HRESULT status = E_FAIL;
    ComPtr<IInArchive> archive;
    ComPtr<MemoryInStream> stream;
};
ComPtr<IInArchive> createArchive(Byte formatId);
Opened openArchive(Byte formatId, const Bytes& data, PasswordAnswer answer = {});

// What the engine lists for one item.
struct ListedItem {
    std::optional<std::string> path;  // UTF-8
    bool isDir = false;
    std::optional<UInt64> size;
    bool encrypted = false;
    bool hasMTime = false;
};
std::vector<ListedItem> listItems(IInArchive& archive);
PROPVARIANT property(IInArchive& archive, UInt32 index, PROPID id);
void clearProperty(PROPVARIANT& value);

// Extracts every item; returns the Extract status.
HRESULT extractAll(IInArchive& archive, RecordingExtractCallback& callback, bool testMode = false);

// Raw deflate streams and CRC-32s (zlib_bytes.h).
using testsupport::crc32Of;
using testsupport::rawDeflate;
// The parts one after another.
Bytes join(std::initializer_list<Bytes> parts);
// `bytes` with one bit of the byte at `at` changed.
Bytes flipped(Bytes bytes, std::size_t at);

using testsupport::TempDir;

// Runs a shell command; fails the test when it does not exit with 0.
void run(const std::string& command);
Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& data);
std::string quoted(const std::filesystem::path& path);
std::filesystem::path corpus(const std::string& name);

// Every regular file below `root`, by its '/'-separated relative path.
std::map<std::string, Bytes> filesBelow(const std::filesystem::path& root);
// Extracts `archive` with bsdtar into `dir`, the independent reading.
std::map<std::string, Bytes> bsdtarExtract(const std::filesystem::path& archive, const std::filesystem::path& dir);
// Extracts with the engine: the files (items with data) by path.
std::map<std::string, Bytes> engineFiles(IInArchive& archive);

}  // namespace enginetest
