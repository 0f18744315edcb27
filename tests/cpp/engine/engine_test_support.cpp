/*
 * Loads the engine library, feeds it archives from memory and records what it does with its
 * callbacks. A test calls openArchive, which gets an archive object through createObject and opens
 * it over a MemoryInStream, then extractAll, which lets the engine drive a
 * RecordingExtractCallback. That callback logs the calls in order and hands out streams that write
 * straight into its own per-index byte map, so it has to outlive them. The test-side COM objects
 * start with a count of 0 and live by the references taken on them. The file helpers at the end
 * run shell commands and gather files by relative path, so that the engine's output can be
 * compared with bsdtar's.
 */
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/bstr.h"
#include "platform/dynamic_library.h"
#include "platform/utf.h"

namespace enginetest {
namespace fs = std::filesystem;

// The static is set on the first call, so a failed load is remembered as null and not tried again.
// The module handle is not freed, which keeps the function pointer valid for the whole process.
CreateObjectFunc createObject() {
    static const CreateObjectFunc function = [] {
        const HMODULE module = LoadLibraryW(platform::fromUtf8(TOBRIN_ENGINE_PATH).c_str());
        return module == nullptr ? nullptr
                                 : reinterpret_cast<CreateObjectFunc>(GetProcAddress(module, kCreateObjectExport));
    }();
    return function;
}

// The class has two interface bases, so each branch casts to the exact interface before storing
// the pointer as void*. The caller will read it back as that type, and a plain `this` would point
// at the wrong base. IInStreamMemory is refused until showMemory was called, which lets a test run
// the engine with or without direct memory access.
HRESULT MemoryInStream::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
        *out = static_cast<IInStream*>(this);
    } else if (iid == IID_IInStreamMemory && m_showsMemory) {
        *out = static_cast<IInStreamMemory*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Lends the stream's own buffer without copying it. The pointer holds only while the stream lives,
// and bytes taken this way do not count in bytesRead.
HRESULT MemoryInStream::GetMemory(const Byte** data, UInt64* size) {
    *data = m_data.data();
    *size = m_data.size();
    return S_OK;
}

HRESULT MemoryInStream::Read(void* data, UInt32 size, UInt32* processed) {
    if (processed != nullptr) {
        *processed = 0;
    }
    // Checked before the end of data, and only against where the read starts. With m_failFrom at
    // 60, a read of 32 bytes from position 50 still succeeds in full, while one starting at 60
    // fails.
    if (m_readFailure != S_OK && m_position >= m_failFrom) {
        return m_readFailure;
    }
    // S_OK with nothing processed is how the end of the stream is told. A position beyond the end,
    // which Seek allows, lands here too, and so keeps the subtraction below from wrapping.
    if (size == 0 || m_position >= m_data.size()) {
        return S_OK;
    }
    // Reads may come up short: at position 95 of 100 bytes, a request for 16 copies 5.
    const UInt64 count = std::min<UInt64>(size, m_data.size() - m_position);
    std::copy_n(m_data.begin() + static_cast<std::ptrdiff_t>(m_position), count, static_cast<std::uint8_t*>(data));
    m_position += count;
    m_bytesRead += count;
    if (processed != nullptr) {
        *processed = static_cast<UInt32>(count);
    }
    return S_OK;
}

HRESULT MemoryInStream::Seek(Int64 offset, UInt32 origin, UInt64* position) {
    Int64 base = 0;
    switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<Int64>(m_position); break;
        case STREAM_SEEK_END: base = static_cast<Int64>(m_data.size()); break;
        default: return STG_E_INVALIDFUNCTION;
    }
    // A refused seek returns before m_position changes, so the stream stays where it was. There is
    // no upper check, as a position past the end is valid and simply reads nothing.
    if (base + offset < 0) {
        return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
    }
    m_position = static_cast<UInt64>(base + offset);
    if (position != nullptr) {
        *position = m_position;
    }
    return S_OK;
}

HRESULT CollectingOutStream::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialOutStream) {
        return E_NOINTERFACE;
    }
    *out = static_cast<ISequentialOutStream*>(this);
    AddRef();
    return S_OK;
}

// The settings are tried in order: a failure status wins over claimsNothing, and both return
// before anything is collected or counted. `writes` therefore counts just the calls that reached
// the collecting step.
HRESULT CollectingOutStream::Write(const void* data, UInt32 size, UInt32* processed) {
    if (processed != nullptr) {
        *processed = 0;
    }
    if (behaviour.status != S_OK) {
        return behaviour.status;
    }
    if (behaviour.claimsNothing) {
        return S_OK;
    }
    // With maxPerWrite at 10, a write of 25 bytes keeps 10 and reports 10, so the caller has to
    // send the other 15 again.
    const UInt32 taken = std::min(size, behaviour.maxPerWrite);
    const auto* bytes = static_cast<const Byte*>(data);
    collected.insert(collected.end(), bytes, bytes + taken);
    largestWrite = std::max<std::size_t>(largestWrite, taken);
    ++writes;
    if (processed != nullptr) {
        *processed = behaviour.claimsMore ? size + 1 : taken;
    }
    return S_OK;
}

namespace {

// Shared by both callbacks. On success the caller owns the new BSTR and has to free it; on refusal
// the pointer stays null. The length is passed along, so the password need not end at a null
// character.
HRESULT answerPassword(const PasswordAnswer& answer, BSTR* password) {
    *password = nullptr;
    if (!answer.password) {
        return answer.refusal;
    }
    *password = SysAllocStringLen(answer.password->data(), static_cast<UINT>(answer.password->size()));
    return S_OK;
}

// Writes into a byte vector owned by the callback, either by copying in Write or by lending the
// vector's own tail as a window. m_committed marks the end of the real data; whatever lies beyond
// it in the vector is a lent window.
class RecordingOutStream final : public RefCounted, public ISequentialOutStream, public IOutStreamWindow {
public:
    // m_committed starts at the target's present size, so a second stream for the same item
    // appends to the bytes already there.
    RecordingOutStream(Bytes& target, HRESULT failure, bool lendsWindows)
        : m_target(target), m_failure(failure), m_lendsWindows(lendsWindows), m_committed(target.size()) {}
    // A window lent but not committed holds no data.
    ~RecordingOutStream() { m_target.resize(m_committed); }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_ISequentialOutStream) {
            *out = static_cast<ISequentialOutStream*>(this);
        } else if (iid == IID_IOutStreamWindow && m_lendsWindows) {
            *out = static_cast<IOutStreamWindow*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The window is the target's own storage after its data; bytes not
    // committed are dropped before the next call.
    HRESULT GetWindow(UInt32 size, void** window) override {
        *window = nullptr;
        // Cutting back first and growing afterwards makes the new window start zeroed, so bytes
        // left in an abandoned window cannot show up in the next one. Growing may move the
        // storage, which makes earlier window pointers invalid.
        m_target.resize(m_committed);
        if (size == 0 || m_failure != S_OK) {
            return m_failure != S_OK ? m_failure : E_FAIL;
        }
        m_target.resize(m_committed + size);
        m_window = size;
        *window = m_target.data() + m_committed;
        return S_OK;
    }
    HRESULT CommitWindow(UInt32 size) override {
        // The engine may commit less than it was lent but not more. With 100 bytes committed and a
        // window of 64, a commit of 20 gives 120 and the resize drops the other 44.
        if (size > m_window) {
            return E_INVALIDARG;
        }
        m_committed += size;
        m_target.resize(m_committed);
        m_window = 0;
        return S_OK;
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Write(const void* data, UInt32 size, UInt32* processed) override {
        if (processed != nullptr) {
            *processed = 0;
        }
        // Like the archive layer's stream: an empty write is a caller error.
        if (data == nullptr || size == 0 || m_failure != S_OK) {
            return m_failure != S_OK ? m_failure : E_FAIL;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Drops a window that was lent but not committed, so the written bytes follow the
        // committed data directly.
        m_target.resize(m_committed);
        m_target.insert(m_target.end(), bytes, bytes + size);
        m_committed += size;
        if (processed != nullptr) {
            *processed = size;
        }
        return S_OK;
    }

private:
    // Refers to an entry of the callback's std::map, whose entries stay in place when others are
    // added. Streams for several items can thus be alive together.
    Bytes& m_target;
    HRESULT m_failure;
    const bool m_lendsWindows;
    std::size_t m_committed;
    UInt32 m_window = 0;
};

}  // namespace

HRESULT OpenCallback::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IArchiveOpenCallback) {
        *out = static_cast<IArchiveOpenCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword && m_answer.offered) {
        *out = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        return E_NOINTERFACE;
    }
    addRef();
    return S_OK;
}

// Refused requests are counted as well, so a test can tell how often the engine asked.
HRESULT OpenCallback::CryptoGetTextPassword(BSTR* password) {
    ++m_requests;
    return answerPassword(m_answer, password);
}

HRESULT RecordingExtractCallback::QueryInterface(REFIID iid, void** out) {
    *out = nullptr;
    // IProgress is answered with the same pointer, because IArchiveExtractCallback includes its
    // methods.
    if (iid == IID_IUnknown || iid == IID_IArchiveExtractCallback || iid == IID_IProgress) {
        *out = static_cast<IArchiveExtractCallback*>(this);
    } else if (iid == IID_ICryptoGetTextPassword && m_answer.offered) {
        *out = static_cast<ICryptoGetTextPassword*>(this);
    } else {
        return E_NOINTERFACE;
    }
    addRef();
    return S_OK;
}

// The index is kept in m_current because PrepareOperation and SetOperationResult get none. The
// event is logged before a forced failure returns, so the log shows the failing call too.
HRESULT RecordingExtractCallback::GetStream(UInt32 index, ISequentialOutStream** out, Int32 askMode) {
    *out = nullptr;
    m_current = index;
    m_events.push_back({ExtractEvent::GetStream, index, askMode});
    if (m_getStreamFailure && m_getStreamFailure->first == index) {
        return m_getStreamFailure->second;
    }
    if (m_giveStreams) {
        // Indexing m_data creates the entry, so an item that was given a stream has one even when
        // nothing is written. The AddRef is the caller's reference: the count starts at 0, and the
        // engine's last Release deletes the stream.
        auto* stream = new RecordingOutStream(m_data[index], m_writeFailure, m_lendWindows);
        stream->AddRef();
        *out = stream;
    }
    return S_OK;
}

HRESULT RecordingExtractCallback::PrepareOperation(Int32 askMode) {
    m_events.push_back({ExtractEvent::Prepare, m_current, askMode});
    return S_OK;
}

HRESULT RecordingExtractCallback::SetOperationResult(Int32 result) {
    // Logged before the status is returned, so results() also holds the item whose answer makes
    // the engine stop.
    m_events.push_back({ExtractEvent::Result, m_current, result});
    return m_resultStatus;
}

HRESULT RecordingExtractCallback::CryptoGetTextPassword(BSTR* password) {
    ++m_requests;
    return answerPassword(m_answer, password);
}

// Items the engine never reported are missing from the map, so a lookup with at() throws for them.
// If an index is reported twice, the later result stands.
std::map<UInt32, Int32> RecordingExtractCallback::results() const {
    std::map<UInt32, Int32> results;
    for (const ExtractEvent& event : m_events) {
        if (event.kind == ExtractEvent::Result) {
            results[event.index] = event.value;
        }
    }
    return results;
}

namespace {

// An engine that did not load fails the test here, `archive` left null.
void makeArchive(Byte formatId, ComPtr<IInArchive>& archive) {
    // This sits in a void function because ASSERT_NE returns from its function without a value,
    // which createArchive could not do.
    const CreateObjectFunc create = createObject();
    ASSERT_NE(create, nullptr) << "the engine did not load from " << TOBRIN_ENGINE_PATH;
    const GUID classId = engine::formatClassId(formatId);
    EXPECT_EQ(create(&classId, &IID_IInArchive, archive.putVoid()), S_OK) << "format " << int(formatId);
}

}  // namespace

ComPtr<IInArchive> createArchive(Byte formatId) {
    ComPtr<IInArchive> archive;
    makeArchive(formatId, archive);
    return archive;
}

// When the engine did not load, Open is skipped and status keeps its initial E_FAIL. The stream is
// returned with the archive so that a test can make later reads fail or count the bytes read.
Opened openArchive(Byte formatId, const Bytes& data, PasswordAnswer answer) {
    Opened opened;
    opened.archive = createArchive(formatId);
    opened.stream = ComPtr<MemoryInStream>(new MemoryInStream(data));
    ComPtr<OpenCallback> callback(new OpenCallback(std::move(answer)));
    if (opened.archive) {
        opened.status = opened.archive->Open(opened.stream.get(), nullptr, callback.get());
    }
    return opened;
}

void clearProperty(PROPVARIANT& value) {
    if (value.vt == VT_BSTR) {
        SysFreeString(value.bstrVal);
    }
    // Resetting the value to empty makes a second call harmless, as the freed string is no longer
    // referenced.
    value = PROPVARIANT{};
}

// The caller owns the returned value and passes it to clearProperty when it may hold a string.
PROPVARIANT property(IInArchive& archive, UInt32 index, PROPID id) {
    PROPVARIANT value{};
    EXPECT_EQ(archive.GetProperty(index, id, &value), S_OK) << "item " << index << " property " << id;
    return value;
}

std::vector<ListedItem> listItems(IInArchive& archive) {
    UInt32 count = 0;
    EXPECT_EQ(archive.GetNumberOfItems(&count), S_OK);
    std::vector<ListedItem> items;
    for (UInt32 index = 0; index < count; ++index) {
        ListedItem item;
        PROPVARIANT value = property(archive, index, kpidPath);
        if (value.vt == VT_BSTR) {
            item.path = platform::toUtf8(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)));
        }
        // Frees the path's string before `value` is overwritten by the next property.
        clearProperty(value);
        value = property(archive, index, kpidIsDir);
        item.isDir = value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE;
        value = property(archive, index, kpidSize);
        // A size of another type, or none, leaves the optional empty, so an unknown size stays
        // distinct from a size of 0.
        if (value.vt == VT_UI8) {
            item.size = value.uhVal;
        }
        value = property(archive, index, kpidEncrypted);
        item.encrypted = value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE;
        value = property(archive, index, kpidMTime);
        item.hasMTime = value.vt == VT_FILETIME;
        items.push_back(item);
    }
    return items;
}

HRESULT extractAll(IInArchive& archive, RecordingExtractCallback& callback, bool testMode) {
    return archive.Extract(nullptr, engine::kAllItems, testMode ? 1 : 0, &callback);
}

void run(const std::string& command) {
    const int status = std::system(command.c_str());
    // A failure returns from this function alone; the caller carries on, for example to read a
    // file that was not made.
    ASSERT_EQ(status, 0) << "command failed: " << command;
}

// The stream buffer iterators take the bytes unformatted, so whitespace is kept. A file that
// cannot be opened gives an empty result.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

fs::path corpus(const std::string& name) { return fs::path(TOBRIN_CORPUS_DIR) / name; }

std::map<std::string, Bytes> filesBelow(const fs::path& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // is_regular_file follows symbolic links, so links to files need the second test to be
        // left out. Directories are not listed either, so an empty one leaves no trace.
        if (entry.is_regular_file() && !entry.is_symlink()) {
            files[fs::relative(entry.path(), root).generic_string()] = readFile(entry.path());
        }
    }
    return files;
}

std::map<std::string, Bytes> bsdtarExtract(const fs::path& archive, const fs::path& dir) {
    fs::create_directories(dir);
    // Errors from bsdtar are ignored on purpose, and the files it managed to write are the result.
    // Files already in `dir` would be counted too, so it should start empty.
    run("bsdtar -xf " + quoted(archive) + " -C " + quoted(dir) + " 2>/dev/null || true");
    return filesBelow(dir);
}

std::map<std::string, Bytes> engineFiles(IInArchive& archive) {
    const std::vector<ListedItem> items = listItems(archive);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(extractAll(archive, *callback.get()), S_OK);
    std::map<std::string, Bytes> files;
    for (const auto& [index, result] : callback->results()) {
        EXPECT_EQ(result, engine::kOK) << "item " << index;
        // Directories and items without a path are dropped, which matches what filesBelow reports
        // for a real directory. Results come in index order, so of two items with the same path
        // the later one is kept.
        if (!items[index].isDir && items[index].path) {
            files[*items[index].path] = callback->data()[index];
        }
    }
    return files;
}

}  // namespace enginetest

namespace enginetest {

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes flipped(Bytes bytes, std::size_t at) {
    // XOR with 0x10 turns 0x41 into 0x51, and doing it twice restores the byte. An `at` outside
    // the data throws. `bytes` is a copy, so the caller's data is unchanged.
    bytes.at(at) ^= 0x10;
    return bytes;
}

}  // namespace enginetest

// libarchive asks malloc for forged sizes (a rar5 header's 2^64 - 2 bytes)
// and copes with the refusal; a sanitized run must refuse as malloc does,
// not stop the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
