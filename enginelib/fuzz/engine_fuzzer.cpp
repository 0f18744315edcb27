// Every byte string, under every served class id, must end in a status.
// The first byte picks the class (an index into the registry's formats);
// the rest is the archive. Run with TOBRIN_FUZZ_LIST_FORMATS set, the
// fuzzer prints each index and format name and exits (run_fuzzer.sh files
// its seeds under their format's index so).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/com_ptr.h"
#include "engine/interfaces.h"
#include "enginelib/registry.h"
#include "platform/bstr.h"

namespace {

template <class... Faces>
class Object : public Faces... {
public:
    ULONG AddRef() override { return ++m_count; }
    ULONG Release() override {
        const ULONG left = --m_count;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    virtual ~Object() = default;
    HRESULT answer(void* face, void** out) {
        *out = face;
        AddRef();
        return S_OK;
    }

private:
    ULONG m_count = 0;
};

class InStream final : public Object<IInStream> {
public:
    InStream(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        return iid == IID_IUnknown || iid == IID_IInStream || iid == IID_ISequentialInStream
                   ? answer(static_cast<IInStream*>(this), out)
                   : E_NOINTERFACE;
    }
    HRESULT Read(void* data, UInt32 size, UInt32* done) override {
        const std::size_t count = m_position < m_size ? std::min<std::size_t>(size, m_size - m_position) : 0;
        if (count > 0) {
            std::memcpy(data, m_data + m_position, count);
        }
        m_position += count;
        if (done != nullptr) {
            *done = static_cast<UInt32>(count);
        }
        return S_OK;
    }
    HRESULT Seek(Int64 offset, UInt32 origin, UInt64* position) override {
        const Int64 base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? Int64(m_position) : Int64(m_size);
        if (origin > STREAM_SEEK_END) {
            return STG_E_INVALIDFUNCTION;
        }
        if (offset < -base) {
            return HRESULT_FROM_WIN32(ERROR_NEGATIVE_SEEK);
        }
        m_position = static_cast<std::size_t>(base + offset);
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// What one input may have decoded, over all its extraction calls. Like a
// caller that runs out of memory, the output refuses bytes past it. Some
// inputs rightly expand without bound: a virtual disk may state terabytes
// of zeros, and a PPMd model that predicts well spends a few thousandths of
// a bit on a byte (a 256 KiB input can hold gigabytes). Writing all that
// under the sanitizer would only spend the run: the harness extracts every
// item up to eleven times, libFuzzer may run an input twice (the second to
// look for leaks), and the engine's own decoders run instrumented (PPMd at
// about 3.5 MB/s), all within the 25 s timeout.
class OutputBudget {
public:
    bool take(std::uint64_t size) {
        static constexpr std::uint64_t kMaxBytesPerInput = std::uint64_t{8} << 20;
        m_taken += size;
        return m_taken <= kMaxBytesPerInput;
    }

private:
    std::uint64_t m_taken = 0;
};

// Counts what it is given, so the decoded bytes are really touched.
class OutStream final : public Object<ISequentialOutStream> {
public:
    explicit OutStream(OutputBudget& budget) : m_budget(budget) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        return iid == IID_IUnknown || iid == IID_ISequentialOutStream
                   ? answer(static_cast<ISequentialOutStream*>(this), out)
                   : E_NOINTERFACE;
    }
    HRESULT Write(const void* data, UInt32 size, UInt32* done) override {
        if (!m_budget.take(size)) {
            return E_OUTOFMEMORY;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (UInt32 i = 0; i < size; i += 4096) {
            m_sum += bytes[i];
        }
        if (done != nullptr) {
            *done = size;
        }
        return S_OK;
    }

private:
    OutputBudget& m_budget;
    std::uint64_t m_sum = 0;
};

class Callback final : public Object<IArchiveOpenCallback, IArchiveExtractCallback, ICryptoGetTextPassword> {
public:
    explicit Callback(OutputBudget& budget) : m_budget(budget) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IArchiveExtractCallback) {
            return answer(static_cast<IArchiveExtractCallback*>(this), out);
        }
        if (iid == IID_ICryptoGetTextPassword) {
            return answer(static_cast<ICryptoGetTextPassword*>(this), out);
        }
        return iid == IID_IUnknown || iid == IID_IArchiveOpenCallback
                   ? answer(static_cast<IArchiveOpenCallback*>(this), out)
                   : E_NOINTERFACE;
    }
    HRESULT SetTotal(const UInt64*, const UInt64*) override { return S_OK; }
    HRESULT SetCompleted(const UInt64*, const UInt64*) override { return S_OK; }
    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64*) override { return S_OK; }
    HRESULT GetStream(UInt32, ISequentialOutStream** out, Int32) override {
        auto* stream = new OutStream(m_budget);
        stream->AddRef();
        *out = stream;
        return S_OK;
    }
    HRESULT PrepareOperation(Int32) override { return S_OK; }
    HRESULT SetOperationResult(Int32) override { return S_OK; }
    HRESULT CryptoGetTextPassword(BSTR* password) override {
        *password = SysAllocString(u"password");
        return S_OK;
    }

private:
    OutputBudget& m_budget;
};

void exercise(IInArchive& archive, OutputBudget& budget) {
    UInt32 count = 0;
    archive.GetNumberOfItems(&count);
    for (UInt32 index = 0; index < count; ++index) {
        for (PROPID id = 0; id <= kpidLastListed; ++id) {
            PROPVARIANT value{};
            archive.GetProperty(index, id, &value);
            if (value.vt == VT_BSTR) {
                SysFreeString(value.bstrVal);
            }
        }
    }
    ComPtr<Callback> callback(new Callback(budget));
    archive.Extract(nullptr, engine::kAllItems, 0, callback.get());
    // Items asked for one call at a time: forward (the reader is kept
    // between calls), then back to the start (it is replaced).
    constexpr UInt32 kSingleCalls = 8;
    std::vector<UInt32> singles;
    for (UInt32 index = 0; index < count && index < kSingleCalls; ++index) {
        singles.push_back(index);
    }
    if (count > 0) {
        singles.push_back(count - 1);
        singles.push_back(0);
    }
    for (const UInt32 index : singles) {
        ComPtr<Callback> single(new Callback(budget));
        archive.Extract(&index, 1, 0, single.get());
    }
}

}  // namespace

extern "C" HRESULT CreateObject(const GUID* classId, const GUID* interfaceId, void** out);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::getenv("TOBRIN_FUZZ_LIST_FORMATS") != nullptr) {
        const std::vector<enginelib::ServedFormat>& formats = enginelib::servedFormats();
        for (std::size_t index = 0; index < formats.size(); ++index) {
            std::printf("%zu %s\n", index, formats[index].name);
        }
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<enginelib::ServedFormat>& formats = enginelib::servedFormats();
    const GUID classId = engine::formatClassId(formats[data[0] % formats.size()].id);
    ComPtr<IInArchive> archive;
    if (CreateObject(&classId, &IID_IInArchive, archive.putVoid()) != S_OK) {
        __builtin_trap();
    }
    ComPtr<InStream> stream(new InStream(data + 1, size - 1));
    OutputBudget budget;
    ComPtr<Callback> callback(new Callback(budget));
    if (archive->Open(stream.get(), nullptr, callback.get()) == S_OK) {
        exercise(*archive.get(), budget);
    }
    return 0;
}
