#include "enginelib/formats/lzh/lzh_reader.h"

#include <lhasa.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "enginelib/core/name_decoding.h"
#include "enginelib/core/output_writes.h"
#include "enginelib/core/unix_mode.h"
#include "enginelib/formats/lzh/lzh_crc16.h"
#include "enginelib/formats/lzh/lzh_names.h"

namespace enginelib {
namespace {

// The smallest header any level writes: no archive of a given size can
// list more items than this allows.
constexpr UInt64 kMinHeaderBytes = 21;
constexpr std::size_t kDecodeChunk = 64 * 1024;
// liblhasa's decoders read their input a few bytes at a time; some (-pm1-)
// go on producing output once it has run out, up to whatever length a
// forged header states. No real input stretches a few bytes this far.
constexpr UInt64 kMaxOutputWithoutInput = 32 * 1024 * 1024;
// Every header level keeps an MS-DOS attribute byte at the same place,
// with the bits that Windows attributes kept; read-only (0x01), hidden
// (0x02), system (0x04) and archive (0x20) are the ones that apply.
constexpr std::size_t kDosAttributeOffset = 19;
constexpr UInt32 kDosAttributeMask = 0x27;

// Where one walk stands in the archive. liblhasa reads through these
// callbacks only, and every read seeks first: several walks share one
// IInStream, so none may rely on where another left it.
struct StreamCursor {
    IInStream& stream;
    UInt64 size;
    UInt64 position = 0;
    HRESULT failure = S_OK;
};

int readStream(void* handle, void* buffer, std::size_t length) {
    auto& cursor = *static_cast<StreamCursor*>(handle);
    if (cursor.failure != S_OK) {
        return -1;
    }
    const auto wanted = static_cast<UInt32>(std::min<std::size_t>(length, INT_MAX));
    UInt32 processed = 0;
    HRESULT status = cursor.stream.Seek(static_cast<Int64>(cursor.position), STREAM_SEEK_SET, nullptr);
    if (status == S_OK) {
        status = cursor.stream.Read(buffer, wanted, &processed);
    }
    if (status != S_OK || processed > wanted) {
        cursor.failure = status != S_OK ? status : E_FAIL;
        return -1;
    }
    cursor.position += processed;
    return static_cast<int>(processed);
}

int skipStream(void* handle, std::size_t bytes) {
    auto& cursor = *static_cast<StreamCursor*>(handle);
    if (cursor.failure != S_OK || bytes > cursor.size - std::min(cursor.position, cursor.size)) {
        return 0;
    }
    cursor.position += bytes;
    return 1;
}

void closeStream(void*) {}  // the walk owns the cursor

const LHAInputStreamType kStreamType = {readStream, skipStream, closeStream};

struct InputStreamFree {
    void operator()(LHAInputStream* stream) const { lha_input_stream_free(stream); }
};
struct ReaderFree {
    void operator()(LHAReader* reader) const { lha_reader_free(reader); }
};

// One pass of liblhasa's reader over the archive, from its start.
class LhaWalk {
public:
    LhaWalk(IInStream& input, UInt64 size) : m_cursor{input, size} {
        m_stream.reset(lha_input_stream_new(&kStreamType, &m_cursor));
        if (m_stream) {
            m_reader.reset(lha_reader_new(m_stream.get()));
        }
        if (m_reader) {
            // Every header once, where the archive has it.
            lha_reader_set_dir_policy(m_reader.get(), LHA_READER_DIR_PLAIN);
        }
    }
    LhaWalk(const LhaWalk&) = delete;
    LhaWalk& operator=(const LhaWalk&) = delete;

    bool valid() const { return m_reader != nullptr; }
    HRESULT failure() const { return m_cursor.failure; }
    // How far into the archive the reads went.
    UInt64 position() const { return m_cursor.position; }
    // The index the next header read gets.
    UInt32 nextIndex() const { return m_nextIndex; }
    LHAReader* reader() const { return m_reader.get(); }

    // The next header, or null at the end of what can be read.
    LHAFileHeader* next() {
        LHAFileHeader* header = lha_reader_next_file(m_reader.get());
        if (header != nullptr) {
            ++m_nextIndex;
        }
        return header;
    }

    // The header of item `index` (not before the next one), or null.
    LHAFileHeader* advanceTo(UInt32 index) {
        LHAFileHeader* header = nullptr;
        while (m_nextIndex <= index) {
            if ((header = next()) == nullptr) {
                return nullptr;
            }
        }
        return header;
    }

private:
    StreamCursor m_cursor;
    // Declared in this order so that the reader goes before its stream.
    std::unique_ptr<LHAInputStream, InputStreamFree> m_stream;
    std::unique_ptr<LHAReader, ReaderFree> m_reader;
    UInt32 m_nextIndex = 0;
};

bool isDirectoryMethod(const LHAFileHeader& header) {
    return std::strncmp(header.compress_method, LHA_COMPRESS_TYPE_DIR, sizeof(header.compress_method)) == 0;
}

bool decodable(const LHAFileHeader& header) {
    char method[sizeof(header.compress_method)];
    std::memcpy(method, header.compress_method, sizeof(method));
    method[sizeof(method) - 1] = '\0';
    return lha_decoder_for_name(method) != nullptr;
}

// The directory (ending in '/') and the file name, each in UTF-16 where the
// header has it so (liblhasa does not read those), otherwise as liblhasa
// gives it, with its separators already turned into '/'.
std::u16string itemPath(const LHAFileHeader& header) {
    const Utf16Names unicode = utf16NamesOf(header.raw_data, header.raw_data_len, header.header_level);
    const char* directory = header.path != nullptr ? header.path : "";
    const char* fileName = header.filename != nullptr ? header.filename : "";
    std::u16string path = unicode.directory ? *unicode.directory : decodeLzhName(directory);
    path += unicode.fileName ? *unicode.fileName : decodeLzhName(fileName);
    return withoutTrailingSlashes(std::move(path));
}

// Systems whose headers carry MS-DOS attributes in that byte.
bool hasDosAttributes(const LHAFileHeader& header) {
    switch (header.os_type) {
        case LHA_OS_TYPE_MSDOS:
        case LHA_OS_TYPE_WIN95:
        case LHA_OS_TYPE_WINNT:
        case LHA_OS_TYPE_OS2:
            return header.raw_data_len > kDosAttributeOffset;
        default:
            return false;
    }
}

std::optional<UInt32> attributesOf(const LHAFileHeader& header, bool isDir) {
    if (LHA_FILE_HAVE_EXTRA(&header, LHA_FILE_UNIX_PERMS)) {
        return attributesFromUnixMode(header.unix_perms, isDir);
    }
    UInt32 attrib = isDir ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (hasDosAttributes(header)) {
        attrib |= header.raw_data[kDosAttributeOffset] & kDosAttributeMask;
    }
    return attrib != 0 ? std::optional<UInt32>(attrib) : std::nullopt;
}

FILETIME fileTimeOf(uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

void setTimes(const LHAFileHeader& header, Item& item) {
    if (LHA_FILE_HAVE_EXTRA(&header, LHA_FILE_WINDOWS_TIMESTAMPS)) {
        if (header.win_creation_time != 0) {
            item.cTime = fileTimeOf(header.win_creation_time);
        }
        if (header.win_access_time != 0) {
            item.aTime = fileTimeOf(header.win_access_time);
        }
        if (header.win_modification_time != 0) {
            item.mTime = fileTimeOf(header.win_modification_time);
            return;
        }
    }
    if (header.timestamp != 0) {
        item.mTime = fileTimeFrom(static_cast<Int64>(header.timestamp), 0);
    }
}

Item itemFrom(const LHAFileHeader& header) {
    Item item;
    item.path = itemPath(header);
    if (header.symlink_target != nullptr) {
        // Its data is the target, so that is its size.
        item.linkTarget = header.symlink_target;
        item.size = item.linkTarget->size();
    } else if (isDirectoryMethod(header)) {
        item.isDir = true;
    } else {
        item.isRegularFile = true;
        item.size = header.length;
        if (!decodable(header)) {
            item.failure = engine::kUnsupportedMethod;
        }
    }
    setTimes(header, item);
    item.attrib = attributesOf(header, item.isDir);
    if (!item.isDir) {
        item.packSize = header.compressed_length;
        item.method = std::string(header.compress_method, strnlen(header.compress_method, sizeof(header.compress_method)));
    }
    return item;
}

class LzhItemDecoder final : public ItemDecoder {
public:
    LzhItemDecoder(IInStream& input, UInt64 size) : m_input(input), m_size(size), m_buffer(kDecodeChunk) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        if (!m_walk || m_walk->nextIndex() > index) {
            m_walk = std::make_unique<LhaWalk>(m_input, m_size);
            if (!m_walk->valid()) {
                m_walk.reset();
                return ItemOutcome::streamFailure(E_OUTOFMEMORY);
            }
        }
        LHAFileHeader* header = m_walk->advanceTo(index);
        if (header == nullptr) {
            return dropWalk(ItemOutcome::of(engine::kDataError, m_walk->failure()));
        }
        const ItemOutcome outcome = copyData(*header, out);
        // A walk that stopped inside an item's data starts again next time.
        return outcome.failure() != S_OK ? dropWalk(outcome) : outcome;
    }

private:
    ItemOutcome dropWalk(ItemOutcome outcome) {
        m_walk.reset();
        return outcome;
    }

    ItemOutcome copyData(LHAFileHeader& header, ISequentialOutStream* out) {
        // liblhasa would strip the MacBinary header from classic Mac OS
        // items, leaving data the stated CRC no longer covers: the item
        // is kept whole, as stored, so that it can be checked.
        if (header.os_type == LHA_OS_TYPE_MACOS) {
            header.os_type = LHA_OS_TYPE_UNKNOWN;
        }
        LzhCrc16 crc;
        UInt64 written = 0;
        UInt64 inputReached = m_walk->position();
        UInt64 outputSinceInput = 0;
        for (;;) {
            const std::size_t count = lha_reader_read(m_walk->reader(), m_buffer.data(), m_buffer.size());
            if (m_walk->failure() != S_OK) {
                return ItemOutcome::streamFailure(m_walk->failure());
            }
            if (count == 0) {
                break;
            }
            if (m_walk->position() != inputReached) {
                inputReached = m_walk->position();
                outputSinceInput = 0;
            }
            if ((outputSinceInput += count) > kMaxOutputWithoutInput) {
                return ItemOutcome::of(engine::kDataError);
            }
            crc.add(m_buffer.data(), count);
            written += count;
            if (out != nullptr) {
                if (const HRESULT status = writeAll(*out, m_buffer.data(), count); status != S_OK) {
                    return ItemOutcome::streamFailure(status);
                }
            }
        }
        if (written != header.length) {
            return ItemOutcome::of(engine::kDataError);
        }
        return ItemOutcome::of(crc.value() == header.crc ? engine::kOK : engine::kCRCError);
    }

    IInStream& m_input;
    const UInt64 m_size;
    std::vector<Byte> m_buffer;
    std::unique_ptr<LhaWalk> m_walk;
};

class LzhReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        m_items.clear();
        m_size = size;
        LhaWalk walk(input, size);
        if (!walk.valid()) {
            return E_OUTOFMEMORY;
        }
        // A header damaged in the middle ends the listing there; the items
        // before it stay readable.
        const UInt64 maxItems = std::min<UInt64>(size / kMinHeaderBytes + 1, 0xFFFFFFF0u);
        while (m_items.size() < maxItems) {
            const LHAFileHeader* header = walk.next();
            if (header == nullptr) {
                break;
            }
            m_items.push_back(itemFrom(*header));
        }
        if (walk.failure() != S_OK) {
            m_items.clear();
            return walk.failure();
        }
        return m_items.empty() ? S_FALSE : S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<LzhItemDecoder>(input, m_size);
    }

private:
    std::vector<Item> m_items;
    UInt64 m_size = 0;
};

}  // namespace

std::unique_ptr<FormatReader> makeLzhReader() { return std::make_unique<LzhReader>(); }

}  // namespace enginelib
