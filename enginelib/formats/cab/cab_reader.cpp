#include "enginelib/formats/cab/cab_reader.h"

#include <mspack.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "enginelib/core/byte_order.h"
#include "enginelib/core/name_decoding.h"
#include "enginelib/mspack/mspack_streams.h"

namespace enginelib {
namespace {

constexpr std::array<Byte, 4> kSignature{'M', 'S', 'C', 'F'};

// The record's attributes that are Windows file attributes; the others
// (MSCAB_ATTRIB_EXEC, MSCAB_ATTRIB_UTF_NAME) describe the record itself.
constexpr int kFileAttributes = MSCAB_ATTRIB_RDONLY | MSCAB_ATTRIB_HIDDEN | MSCAB_ATTRIB_SYSTEM | MSCAB_ATTRIB_ARCH;

// Folder compression types (the low nibble) and the window sizes, in bits,
// each method defines (in bits 8..12).
constexpr int kMethodMask = 0x000F;
constexpr int kMethodQuantum = 2;
constexpr int kMethodLzx = 3;
constexpr int kLastKnownMethod = kMethodLzx;
constexpr int kMinQuantumWindow = 10;
constexpr int kMinLzxWindow = 15;
constexpr int kMaxWindow = 21;

struct DecompressorDeleter {
    void operator()(mscab_decompressor* decompressor) const { mspack_destroy_cab_decompressor(decompressor); }
};

// A libmspack decompressor with one cabinet open, reading `input` as if it
// began at `offset`. Decoding one file after another of a folder goes on
// from where the last one ended.
class CabinetSession {
public:
    CabinetSession(IInStream& input, UInt64 size, UInt64 offset)
        : m_streams(input, size, offset), m_decompressor(mspack_create_cab_decompressor(m_streams.system())) {}
    CabinetSession(const CabinetSession&) = delete;
    CabinetSession& operator=(const CabinetSession&) = delete;
    ~CabinetSession() { closeCabinet(); }

    // The cabinet that begins the input, or null.
    const mscabd_cabinet* open() {
        return adopt(m_decompressor->open(m_decompressor.get(), MspackStreams::kCabinetName));
    }
    // The first cabinet found anywhere in the input, or null.
    const mscabd_cabinet* search() {
        return adopt(m_decompressor->search(m_decompressor.get(), MspackStreams::kCabinetName));
    }
    void closeCabinet() {
        if (m_cabinet != nullptr) {
            m_decompressor->close(m_decompressor.get(), m_cabinet);
            m_cabinet = nullptr;
        }
    }
    bool hasDecompressor() const { return m_decompressor != nullptr; }
    const mscabd_cabinet* cabinet() const { return m_cabinet; }

    // libmspack's status (MSPACK_ERR_...) of decoding `file` into `out`.
    int extract(mscabd_file* file, ISequentialOutStream* out) {
        m_streams.setOutput(out);
        return m_decompressor->extract(m_decompressor.get(), file, MspackStreams::kOutputName);
    }

    MspackStreams& streams() { return m_streams; }

private:
    const mscabd_cabinet* adopt(mscabd_cabinet* cabinet) {
        closeCabinet();
        m_cabinet = cabinet;
        return m_cabinet;
    }

    // Declared first: libmspack calls into it until the decompressor goes.
    MspackStreams m_streams;
    std::unique_ptr<mscab_decompressor, DecompressorDeleter> m_decompressor;
    mscabd_cabinet* m_cabinet = nullptr;
};

// True when decoding met no invalid byte: no escape (U+DC80..U+DCFF) stands
// alone, outside a surrogate pair.
bool decodedCleanly(const std::u16string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool escape = name[i] >= 0xDC80 && name[i] <= 0xDCFF;
        if (escape && (i == 0 || name[i - 1] < 0xD800 || name[i - 1] > 0xDBFF)) {
            return false;
        }
    }
    return true;
}

// In a name of a multi-byte code page, a backslash byte after a lead byte
// is part of a character: separators are only taken up to the first
// backslash that follows a byte with the high bit set.
std::string withLeadingSeparators(std::string bytes) {
    bool afterHighByte = false;
    for (char& byte : bytes) {
        if (byte == '\\') {
            if (afterHighByte) {
                break;
            }
            byte = '/';
        }
        afterHighByte = (static_cast<unsigned char>(byte) & 0x80) != 0;
    }
    return bytes;
}

// Names flagged UTF-8, or that are UTF-8, have every backslash taken as
// the separator. The others are in an OEM code page the cabinet does not
// name: their bytes are kept as the UTF-8 decoding escapes them, so nothing
// is lost, and a backslash that may be a character's second byte stays.
// (This is how the engine has always named cabinet items.)
std::u16string pathOf(const mscabd_file& file) {
    std::u16string path = decodeUtf8Name(file.filename);
    if ((file.attribs & MSCAB_ATTRIB_UTF_NAME) != 0 || decodedCleanly(path)) {
        std::replace(path.begin(), path.end(), u'\\', u'/');
        return path;
    }
    return decodeUtf8Name(withLeadingSeparators(file.filename));
}

// DOS date and time, in local time as libarchive read them.
std::optional<FILETIME> modifiedOf(const mscabd_file& file) {
    std::tm time{};
    time.tm_year = file.date_y - 1900;
    time.tm_mon = file.date_m - 1;
    time.tm_mday = file.date_d;
    time.tm_hour = file.time_h;
    time.tm_min = file.time_m;
    time.tm_sec = file.time_s;
    time.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&time);
    return seconds == static_cast<std::time_t>(-1) ? std::nullopt : fileTimeFrom(seconds, 0);
}

// The folder's compression as archivers name it: "MSZIP", "LZX:21"
// (the window's bits), "Quantum:20", or "None" for stored data.
std::optional<std::string> methodOf(const mscabd_folder* folder) {
    if (folder == nullptr) {
        return std::nullopt;
    }
    const int method = folder->comp_type & kMethodMask;
    const int window = (folder->comp_type >> 8) & 0x1F;
    switch (method) {
        case 0: return std::string("None");
        case 1: return std::string("MSZIP");
        case kMethodQuantum: return "Quantum:" + std::to_string(window);
        case kMethodLzx: return "LZX:" + std::to_string(window);
        default: return std::to_string(method);
    }
}

Item itemOf(const mscabd_file& file) {
    Item item;
    item.method = methodOf(file.folder);
    item.path = pathOf(file);
    item.isRegularFile = true;
    item.size = file.length;
    item.mTime = modifiedOf(file);
    item.attrib = static_cast<UInt32>(file.attribs & kFileAttributes);
    return item;
}

// The result a folder's files have before any decoding, when libmspack
// cannot decode them at all.
std::optional<Int32> folderProblem(const mscabd_folder& folder) {
    const int method = folder.comp_type & kMethodMask;
    const int window = (folder.comp_type >> 8) & 0x1F;
    if (method > kLastKnownMethod) {
        return engine::kUnsupportedMethod;
    }
    if ((method == kMethodQuantum && (window < kMinQuantumWindow || window > kMaxWindow)) ||
        (method == kMethodLzx && (window < kMinLzxWindow || window > kMaxWindow))) {
        return engine::kDataError;
    }
    return std::nullopt;
}

// A file record's folder index when the file is not wholly in this
// cabinet of its set.
constexpr UInt16 kContinuedFromPrevious = 0xFFFD;
constexpr UInt16 kContinuedToNext = 0xFFFE;
constexpr UInt16 kContinuedBothWays = 0xFFFF;

// The folder index of each of the `count` file records of the cabinet at
// `base` (libmspack keeps it to itself), or nothing when the records cannot
// be read again as libmspack read them.
std::optional<std::vector<UInt16>> folderIndices(MspackStreams& streams, UInt64 base, std::size_t count) {
    constexpr UInt32 kHeader = 36, kRecord = 16, kLongestName = 256;
    std::array<Byte, kRecord + kLongestName> record{};
    if (streams.readAt(base, record.data(), kHeader) != static_cast<int>(kHeader)) {
        return std::nullopt;
    }
    UInt64 at = base + le32(record.data() + 16);
    std::vector<UInt16> indices;
    for (std::size_t i = 0; i < count; ++i) {
        const int got = streams.readAt(at, record.data(), static_cast<UInt32>(record.size()));
        const auto end = got > static_cast<int>(kRecord) ? std::find(record.begin() + kRecord, record.begin() + got, 0)
                                                           : record.end();
        if (end == record.begin() + std::max(got, 0) || end == record.end()) {
            return std::nullopt;
        }
        indices.push_back(le16(record.data() + 8));
        at += static_cast<UInt64>(end - record.begin()) + 1;
    }
    return indices;
}

// Files whose data lies partly in another cabinet of the set cannot be
// decoded from this one: those continued to the next cabinet, and every
// file of the first folder when it began in the previous cabinet.
void markContinuedItems(const mscabd_cabinet& cabinet, const std::vector<UInt16>& indices, std::vector<Item>& items) {
    const bool firstFolderContinued = std::any_of(indices.begin(), indices.end(), [](UInt16 index) {
        return index == kContinuedFromPrevious || index == kContinuedBothWays;
    });
    std::size_t i = 0;
    for (const mscabd_file* file = cabinet.files; file != nullptr && i < items.size(); file = file->next, ++i) {
        const bool continued = indices[i] == kContinuedToNext || indices[i] == kContinuedBothWays ||
                               indices[i] == kContinuedFromPrevious ||
                               (firstFolderContinued && file->folder == cabinet.folders);
        if (continued) {
            items[i].failure = engine::kUnavailable;
        }
    }
}

Int32 resultOf(int status) {
    return status == MSPACK_ERR_CHECKSUM ? engine::kCRCError : engine::kDataError;
}

class CabDecoder final : public ItemDecoder {
public:
    CabDecoder(IInStream& input, UInt64 size, UInt64 offset, std::size_t itemCount)
        : m_session(input, size, offset), m_itemCount(itemCount) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        if (m_session.cabinet() == nullptr && !openCabinet()) {
            return ItemOutcome::of(engine::kDataError, m_session.streams().inputError());
        }
        mscabd_file* file = m_files.at(index);
        if (const std::optional<Int32> problem = folderProblem(*file->folder)) {
            return ItemOutcome::of(*problem);
        }
        const int status = m_session.extract(file, out);
        MspackStreams& streams = m_session.streams();
        const bool whole = status == MSPACK_ERR_OK && streams.written() == file->length;
        if (!whole) {
            // A decompressor that failed is not trusted with the next file:
            // that one starts its folder afresh.
            m_session.closeCabinet();
        }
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
        return ItemOutcome::of(whole ? engine::kOK : resultOf(status));
    }

    bool reusable() const override { return !m_broken; }

private:
    // The same cabinet the reader listed, file for file.
    bool openCabinet() {
        m_files.clear();
        const mscabd_cabinet* cabinet = m_session.hasDecompressor() ? m_session.open() : nullptr;
        for (mscabd_file* file = cabinet != nullptr ? cabinet->files : nullptr; file != nullptr; file = file->next) {
            m_files.push_back(file);
        }
        if (m_files.size() != m_itemCount) {
            m_session.closeCabinet();
            m_files.clear();
            m_broken = m_broken || m_session.streams().inputError() != S_OK;
            return false;
        }
        return true;
    }

    CabinetSession m_session;
    const std::size_t m_itemCount;
    std::vector<mscabd_file*> m_files;
    bool m_broken = false;
};

class CabReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        m_items.clear();
        m_size = size;
        CabinetSession session(input, size, 0);
        if (!session.hasDecompressor()) {
            return E_OUTOFMEMORY;
        }
        // A cabinet that begins the input is read as it is; other data
        // before one (a self-extracting program), or a signature at the
        // start that begins no cabinet, has the input searched as
        // cabextract searches it. Of several cabinets the first is read.
        std::array<Byte, kSignature.size()> start{};
        const int got = session.streams().readAt(0, start.data(), static_cast<UInt32>(start.size()));
        const bool atStart = got == static_cast<int>(start.size()) && start == kSignature;
        const mscabd_cabinet* cabinet = atStart ? session.open() : nullptr;
        if (cabinet == nullptr && session.streams().inputError() == S_OK) {
            cabinet = session.search();
        }
        if (session.streams().inputError() != S_OK) {
            return session.streams().inputError();
        }
        if (cabinet == nullptr) {
            return S_FALSE;
        }
        m_offset = static_cast<UInt64>(cabinet->base_offset);
        for (const mscabd_file* file = cabinet->files; file != nullptr; file = file->next) {
            m_items.push_back(itemOf(*file));
        }
        const std::optional<std::vector<UInt16>> indices = folderIndices(session.streams(), m_offset, m_items.size());
        if (session.streams().inputError() != S_OK) {
            return session.streams().inputError();
        }
        if (indices) {
            markContinuedItems(*cabinet, *indices, m_items);
        }
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<CabDecoder>(input, m_size, m_offset, m_items.size());
    }

private:
    std::vector<Item> m_items;
    UInt64 m_size = 0;
    UInt64 m_offset = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeCabReader() { return std::make_unique<CabReader>(); }

}  // namespace enginelib
