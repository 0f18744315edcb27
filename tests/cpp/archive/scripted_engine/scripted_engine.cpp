/*
 * Acts as an engine library whose archive objects answer from one shared script and record what
 * they were asked in one shared log. A test fills the script, lets the archive layer call
 * CreateObject, Open, the property queries and Extract, then reads the log. Extract walks the
 * requested items and takes the callback through password, stream, data, progress and result,
 * stopping at the first refusal unless told otherwise. Script and log are plain globals without
 * locking, so calls must not overlap, and reset() belongs between cases.
 */
#include "scripted_engine.h"

#include <algorithm>

#include "engine/com_ptr.h"
#include "platform/bstr.h"

namespace scripted {

namespace {

Script g_script;
Log g_log;

void fill(const Value& value, PROPVARIANT* target) {
    *target = PROPVARIANT{};
    // The former content is overwritten, not released, so the target must not hold a BSTR when it
    // comes in.
    target->vt = value.vt;
    if (value.vt == VT_BSTR) {
        // The new BSTR passes to the caller, who has to free it. Giving the size keeps embedded
        // zeros.
        target->bstrVal = SysAllocStringLen(value.text.data(), static_cast<UINT>(value.text.size()));
    } else {
        target->uhVal = value.number;
    }
}

HRESULT answerProperty(const std::map<PROPID, Value>& properties, PROPID id, PROPVARIANT* value) {
    const auto found = properties.find(id);
    // An unknown property is no error: the caller gets VT_EMPTY with S_OK. Scripted failures are
    // handled before this function is called.
    if (found == properties.end()) {
        *value = PROPVARIANT{};
    } else {
        fill(found->second, value);
    }
    return S_OK;
}

std::vector<Byte> readAll(IInStream* stream) {
    std::vector<Byte> bytes;
    Byte chunk[256];
    UInt32 read = 0;
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    // The end of the stream shows as S_OK with zero bytes read, so the status alone would not end
    // the loop.
    while (stream->Read(chunk, sizeof chunk, &read) == S_OK && read > 0) {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    // Rewinds, so that the stream is left at its start and not at its end.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return bytes;
}

HRESULT askPassword(IUnknown* callback) {
    ComPtr<ICryptoGetTextPassword> password;
    const HRESULT found = callback->QueryInterface(IID_ICryptoGetTextPassword, password.putVoid());
    // A callback without the password interface ends here, and nothing is logged.
    if (found != S_OK) {
        return found;
    }
    BSTR text = nullptr;
    const HRESULT answer = password->CryptoGetTextPassword(&text);
    g_log.passwordAnswers.push_back(answer);
    // A null answer is logged as an empty string, so passwords and passwordAnswers stay in step,
    // index by index.
    g_log.passwords.emplace_back(text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)));
    // The callback allocates the text and this side frees it, after the copy above. A null pointer
    // is allowed.
    SysFreeString(text);
    return answer;
}

// A reference-counted archive object. The count starts at 0 and CreateObject adds the first
// reference; the private destructor leaves Release as the way to end it. Constructor and
// destructor keep liveArchives in balance, which the fixture checks after each case.
class ScriptedArchive final : public IInArchive {
public:
    ScriptedArchive() { ++g_log.liveArchives; }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IInArchive) {
            *out = static_cast<IInArchive*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override {
        // The count is copied first because m_count no longer exists after `delete this`.
        const ULONG count = --m_count;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    HRESULT Open(IInStream* stream, const UInt64* maxCheckStartPosition, IArchiveOpenCallback* callback) override {
        g_log.maxCheckStartGiven = maxCheckStartPosition != nullptr;
        g_log.openedBytes = readAll(stream);
        // Keep what a real engine keeps: the stream and the callback.
        m_stream = ComPtr<IInStream>(stream);
        m_openCallback = ComPtr<IArchiveOpenCallback>(callback);
        countFaces(callback);
        // A refused password turns into S_FALSE whatever code the callback gave; that code is
        // found in passwordAnswers. The scripted openResult counts only when no password is asked
        // for or the answer was S_OK.
        if (g_script.askPasswordOnOpen && askPassword(callback) != S_OK) {
            return S_FALSE;
        }
        return g_script.openResult;
    }
    // Close does not drop the stream and callback taken in Open; they stay held until the object
    // is destroyed.
    HRESULT Close() override { return S_OK; }
    HRESULT GetNumberOfItems(UInt32* numItems) override {
        ++g_log.countQueries;
        *numItems = static_cast<UInt32>(g_script.items.size());
        return g_script.countResult;
    }
    HRESULT GetProperty(UInt32 index, PROPID id, PROPVARIANT* value) override {
        ++g_log.itemPropertyQueries;
        // A forced result comes before the range check and leaves `value` untouched, so it can be
        // scripted even for an index without an item.
        const auto forced = g_script.itemPropertyResults.find({index, id});
        if (forced != g_script.itemPropertyResults.end()) {
            return forced->second;
        }
        if (index >= g_script.items.size()) {
            return E_INVALIDARG;
        }
        return answerProperty(g_script.items[index].properties, id, value);
    }
    HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) override {
        ++g_log.archivePropertyQueries;
        const auto forced = g_script.archivePropertyResults.find(id);
        if (forced != g_script.archivePropertyResults.end()) {
            return forced->second;
        }
        return answerProperty(g_script.archiveProperties, id, value);
    }
    HRESULT Extract(const UInt32* indices, UInt32 numItems, Int32 testMode,
                    IArchiveExtractCallback* callback) override {
        ++g_log.extractCalls;
        g_log.extractListNull = indices == nullptr;
        g_log.extractCount = numItems;
        g_log.testMode = testMode;
        std::vector<UInt32> list;
        // A null list means the whole archive only together with kAllItems. With another count the
        // list stays empty and Extract succeeds without touching an item.
        if (indices == nullptr && numItems == engine::kAllItems) {
            for (UInt32 i = 0; i < g_script.items.size(); ++i) {
                list.push_back(i);
            }
        } else if (indices != nullptr) {
            list.assign(indices, indices + numItems);
        }
        g_log.extractIndices = list;
        callback->SetTotal(totalSize(list));
        ComPtr<ICompressProgressInfo> ratio;
        // This interface is optional. If the callback lacks it, `ratio` stays null and extractOne
        // skips the ratio report.
        callback->QueryInterface(IID_ICompressProgressInfo, ratio.putVoid());
        UInt64 completed = 0;
        for (const UInt32 index : list) {
            // The range is checked on reaching an index, not up front: with three items and the
            // list {0, 9}, item 0 is delivered before E_INVALIDARG.
            if (index >= g_script.items.size()) {
                return E_INVALIDARG;
            }
            const HRESULT result = extractOne(index, callback, ratio.get(), completed);
            // When failures are ignored, the loop goes on to the next item and Extract ends with
            // S_OK, so only the callback and the log know of the refusal.
            if (result != S_OK && !g_script.ignoreCallbackFailures) {
                return result;
            }
        }
        return S_OK;
    }

private:
    ~ScriptedArchive() { --g_log.liveArchives; }

    void countFaces(IArchiveOpenCallback* callback) {
        // The counter grows by 0, 1 or 2 per Open, once for each interface the callback offers.
        for (const IID& iid : {IID_IArchiveOpenVolumeCallback, IID_ICryptoGetTextPassword}) {
            ComPtr<IUnknown> face;
            if (callback->QueryInterface(iid, face.putVoid()) == S_OK) {
                ++g_log.openCallbackQueries;
            }
        }
    }

    static UInt64 totalSize(const std::vector<UInt32>& list) {
        UInt64 total = 0;
        for (const UInt32 index : list) {
            total += index < g_script.items.size() ? g_script.items[index].data.size() : 0;
        }
        return total;
    }

    static HRESULT extractOne(UInt32 index, IArchiveExtractCallback* callback, ICompressProgressInfo* ratio,
                              UInt64& completed) {
        if (g_script.askPasswordOnExtract) {
            // Asked once per item, not once per Extract. Each early return in this method skips
            // SetOperationResult, so operationResultAnswers can be shorter than the index list.
            const HRESULT answer = askPassword(callback);
            if (answer != S_OK) {
                return answer;
            }
        }
        const Item& item = g_script.items[index];
        if (g_script.askForStreams) {
            ComPtr<ISequentialOutStream> out;
            const HRESULT answer = callback->GetStream(index, out.put(), engine::kExtract);
            // Logged before the check, so that refusals are recorded too.
            g_log.getStreamAnswers.push_back(answer);
            g_log.streamsGiven.push_back(static_cast<bool>(out));
            if (answer != S_OK) {
                return answer;
            }
            callback->PrepareOperation(engine::kExtract);
            const HRESULT written = write(out.get(), item.data);
            if (written != S_OK) {
                return written;
            }
        }
        // `completed` is a reference owned by Extract and adds up over the items, so progress is
        // reported for the whole call.
        completed += item.data.size();
        // The packed size is made up as half the data, rounded down: 14 bytes report 7.
        const UInt64 packed = item.data.size() / 2;
        if (ratio != nullptr) {
            ratio->SetRatioInfo(&packed, &completed);
        }
        callback->SetCompleted(&completed);
        const HRESULT answer = callback->SetOperationResult(item.operationResult);
        g_log.operationResultAnswers.push_back(answer);
        return answer;
    }

    static HRESULT write(ISequentialOutStream* out, const std::vector<Byte>& data) {
        // A callback may answer S_OK without a stream; the data is then skipped and the item still
        // gets its operation result.
        if (out == nullptr) {
            return S_OK;
        }
        // With the default chunk of 3, 14 bytes go out as 3, 3, 3, 3 and 2. writeChunk must be
        // above zero, or the offset would not advance.
        for (std::size_t offset = 0; offset < data.size(); offset += g_script.writeChunk) {
            const auto size = static_cast<UInt32>(std::min<std::size_t>(g_script.writeChunk, data.size() - offset));
            UInt32 processed = 0;
            const HRESULT result = out->Write(data.data() + offset, size, &processed);
            if (result != S_OK) {
                return result;
            }
        }
        return S_OK;
    }

    ULONG m_count = 0;
    ComPtr<IInStream> m_stream;
    ComPtr<IArchiveOpenCallback> m_openCallback;
};

}  // namespace

Value text(const std::u16string& value) { return Value{VT_BSTR, 0, value}; }

Value number(VARTYPE vt, std::uint64_t value) { return Value{vt, value, {}}; }

Value boolean(bool value) {
    // VARIANT_TRUE is -1; going through 16 unsigned bits stores 0xFFFF rather than a sign-extended
    // 64-bit value.
    return Value{VT_BOOL, static_cast<std::uint16_t>(value ? VARIANT_TRUE : VARIANT_FALSE), {}};
}

Item fileItem(const std::u16string& path, const std::vector<Byte>& data) {
    Item item;
    item.properties[kpidPath] = text(path);
    item.properties[kpidIsDir] = boolean(false);
    item.properties[kpidSize] = number(VT_UI8, data.size());
    item.data = data;
    return item;
}

// No size property is set, so asking for it gives VT_EMPTY.
Item folderItem(const std::u16string& path) {
    Item item;
    item.properties[kpidPath] = text(path);
    item.properties[kpidIsDir] = boolean(true);
    return item;
}

Script& script() { return g_script; }

Log& log() { return g_log; }

void reset() {
    // The live count outlasts the reset, because an object still alive will decrement it later.
    // Starting again from 0 would bring it to -1.
    const int live = g_log.liveArchives;
    g_script = Script{};
    g_log = Log{};
    g_log.liveArchives = live;
}

}  // namespace scripted

// C linkage and default visibility export the plain name, so that a loader can find the function
// by it.
extern "C" __attribute__((visibility("default"))) HRESULT CreateObject(const GUID* classId, const GUID* interfaceId,
                                                                        void** out) {
    *out = nullptr;
    // Recorded before any refusal, so failed creations appear in the log as well.
    scripted::g_log.createdClassIds.push_back(*classId);
    if (scripted::g_script.createResult != S_OK) {
        return scripted::g_script.createResult;
    }
    if (*interfaceId != IID_IInArchive) {
        return E_NOINTERFACE;
    }
    auto* archive = new scripted::ScriptedArchive();
    archive->AddRef();
    *out = static_cast<IInArchive*>(archive);
    return S_OK;
}
