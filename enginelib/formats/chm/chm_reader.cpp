#include "enginelib/formats/chm/chm_reader.h"

#include <mspack.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "enginelib/core/name_decoding.h"
#include "enginelib/mspack/mspack_streams.h"

namespace enginelib {
namespace {

constexpr std::array<Byte, 4> kSignature{'I', 'T', 'S', 'F'};
// The two class ids that follow the signature, version, length, time and
// language. libmspack insists on these; some writers (Free Pascal's
// chmcmd) store the first one twice, and the help viewer does not care.
constexpr UInt64 kGuidsOffset = 0x18;
constexpr std::array<Byte, 32> kGuids{
    0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC,
    0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC,
};

struct DecompressorDeleter {
    void operator()(mschm_decompressor* decompressor) const { mspack_destroy_chm_decompressor(decompressor); }
};

// libmspack's CHM decompressor with the file open. Decoding files of the
// compressed section in the directory's order goes on from where the last
// one ended; an earlier one starts again from a reset point.
class ChmSession {
public:
    ChmSession(IInStream& input, UInt64 size)
        : m_streams(input, size), m_decompressor(mspack_create_chm_decompressor(m_streams.system())) {}
    ChmSession(const ChmSession&) = delete;
    ChmSession& operator=(const ChmSession&) = delete;
    ~ChmSession() { close(); }

    bool hasDecompressor() const { return m_decompressor != nullptr; }
    MspackStreams& streams() { return m_streams; }

    // The directory's files in its order, or nothing when the input is not
    // a CHM libmspack can read.
    const std::vector<mschmd_file*>& open() {
        close();
        std::array<Byte, kSignature.size()> start{};
        if (m_streams.readAt(0, start.data(), static_cast<UInt32>(start.size())) != static_cast<int>(start.size()) ||
            start != kSignature) {
            return m_files;
        }
        m_streams.present(kGuidsOffset, std::vector<Byte>(kGuids.begin(), kGuids.end()));
        m_header = m_decompressor->open(m_decompressor.get(), MspackStreams::kCabinetName);
        if (m_header == nullptr) {
            return m_files;
        }
        // The system files ("::...") sort after the others in the
        // directory; libmspack keeps them apart, last first.
        for (mschmd_file* file = m_header->files; file != nullptr; file = file->next) {
            m_files.push_back(file);
        }
        const std::size_t firstSystemFile = m_files.size();
        for (mschmd_file* file = m_header->sysfiles; file != nullptr; file = file->next) {
            m_files.push_back(file);
        }
        std::reverse(m_files.begin() + static_cast<std::ptrdiff_t>(firstSystemFile), m_files.end());
        return m_files;
    }

    void close() {
        m_files.clear();
        if (m_header != nullptr) {
            m_decompressor->close(m_decompressor.get(), m_header);
            m_header = nullptr;
        }
    }

    // libmspack's status (MSPACK_ERR_...) of decoding `file` into `out`.
    int extract(mschmd_file* file, ISequentialOutStream* out) {
        m_streams.setOutput(out);
        return m_decompressor->extract(m_decompressor.get(), file, MspackStreams::kOutputName);
    }

private:
    // Declared first: libmspack calls into it until the decompressor goes.
    MspackStreams m_streams;
    std::unique_ptr<mschm_decompressor, DecompressorDeleter> m_decompressor;
    mschmd_header* m_header = nullptr;
    std::vector<mschmd_file*> m_files;
};

Item itemOf(const mschmd_file& file) {
    std::string_view name(file.filename);
    if (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    Item item;
    item.path = decodeUtf8Name(name);
    item.isRegularFile = true;
    item.size = static_cast<UInt64>(file.length);
    item.method = file.section->id == 1 ? "LZX" : "Copy";
    return item;
}

class ChmDecoder final : public ItemDecoder {
public:
    ChmDecoder(IInStream& input, UInt64 size, std::size_t itemCount) : m_session(input, size), m_itemCount(itemCount) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        MspackStreams& streams = m_session.streams();
        if (m_files.empty() && !reopen()) {
            return ItemOutcome::of(engine::kDataError, streams.inputError());
        }
        mschmd_file* file = m_files.at(index);
        const int status = m_session.extract(file, out);
        const bool whole = status == MSPACK_ERR_OK && streams.written() == static_cast<UInt64>(file->length);
        if (streams.inputError() != S_OK) {
            m_broken = true;
            return ItemOutcome::streamFailure(streams.inputError());
        }
        if (streams.outputError() != S_OK) {
            return ItemOutcome::streamFailure(streams.outputError());
        }
        if (status == MSPACK_ERR_NOMEMORY) {
            return ItemOutcome::streamFailure(E_OUTOFMEMORY);
        }
        return ItemOutcome::of(whole ? engine::kOK : engine::kDataError);
    }

    bool reusable() const override { return !m_broken; }

private:
    // The same directory the reader listed, file for file.
    bool reopen() {
        m_files = m_session.hasDecompressor() ? m_session.open() : std::vector<mschmd_file*>{};
        if (m_files.size() != m_itemCount) {
            m_files.clear();
            m_session.close();
            m_broken = m_broken || m_session.streams().inputError() != S_OK;
            return false;
        }
        return true;
    }

    ChmSession m_session;
    const std::size_t m_itemCount;
    std::vector<mschmd_file*> m_files;
    bool m_broken = false;
};

class ChmReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        m_items.clear();
        m_size = size;
        ChmSession session(input, size);
        if (!session.hasDecompressor()) {
            return E_OUTOFMEMORY;
        }
        const std::vector<mschmd_file*>& files = session.open();
        if (session.streams().inputError() != S_OK) {
            return session.streams().inputError();
        }
        if (files.empty()) {
            return S_FALSE;
        }
        for (const mschmd_file* file : files) {
            m_items.push_back(itemOf(*file));
        }
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<ChmDecoder>(input, m_size, m_items.size());
    }

private:
    std::vector<Item> m_items;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeChmReader() { return std::make_unique<ChmReader>(); }

}  // namespace enginelib
