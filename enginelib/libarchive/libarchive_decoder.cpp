#include "enginelib/libarchive/libarchive_decoder.h"

#include <array>
#include <cstring>

#include "enginelib/core/output_writes.h"
#include "enginelib/libarchive/utf8_locale.h"

namespace enginelib {
namespace {

// A reader that broke is reopened for a later item, but not without end:
// a hostile archive must not turn each item into a full re-read.
constexpr int kMaxReopenings = 8;
// libarchive's xar reader, given a compressed stream that ends before the
// length its table of contents states, returns empty blocks without end.
// No reader needs this many empty blocks in a row to make progress.
constexpr int kMaxEmptyBlocks = 1024;

bool contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

}  // namespace

LibarchiveDecoder::LibarchiveDecoder(const LibarchiveProfile& profile, IInStream& input,
                                     const std::vector<Item>& items, std::unique_ptr<DirectReader> direct,
                                     UInt32 firstEntry)
    : m_profile(profile), m_source(&input), m_items(items), m_direct(std::move(direct)), m_firstEntry(firstEntry) {}

ItemOutcome LibarchiveDecoder::decode(UInt32 index, ISequentialOutStream* out, PasswordRequest& password) {
    const ScopedUtf8Locale utf8;
    m_passphrase.serve(password);
    if (m_callEnded) {
        beginCall();
    }
    const Item& item = m_items[index];
    Int32 result = engine::kOK;
    if (const std::optional<Int32> direct = decodeDirectly(index, out)) {
        result = *direct;
    } else {
        result = moveTo(index + m_firstEntry) ? copyData(item, out) : engine::kDataError;
    }
    return ItemOutcome::of(result, m_source.streamError() != S_OK ? m_source.streamError() : m_writeStatus);
}

bool LibarchiveDecoder::reusable() const {
    m_callEnded = true;
    return !m_readerBroken && m_source.streamError() == S_OK;
}

void LibarchiveDecoder::beginCall() {
    m_callEnded = false;
    m_reopenings = 0;
    // A failure of an earlier call belongs to that call.
    m_writeStatus = S_OK;
    m_source.clearError();
    m_source.renewReadBudget();
}

std::optional<Int32> LibarchiveDecoder::decodeDirectly(UInt32 index, ISequentialOutStream* out) {
    if (m_direct == nullptr) {
        return std::nullopt;
    }
    const std::optional<ItemOutcome> outcome = m_direct->decode(index, *m_source.stream(), out);
    if (!outcome) {
        return std::nullopt;
    }
    if (outcome->failure() != S_OK) {
        m_writeStatus = outcome->failure();
    }
    return outcome->result();
}

bool LibarchiveDecoder::moveTo(UInt32 index) {
    if (!m_reader || m_readerBroken || index < m_nextEntry) {
        if (!reopen(m_readerBroken)) {
            return false;
        }
    }
    archive_entry* entry = nullptr;
    while (m_nextEntry <= index) {
        if (m_profile.decodeSkippedEntries && m_nextEntry > 0) {
            decodeRestOfEntry();
        }
        const int status = archive_read_next_header(m_reader.get(), &entry);
        if (status == ARCHIVE_EOF && m_profile.kind == FormatKind::SingleStream && !m_decodeFailed) {
            m_emptyStream = true;
            ++m_nextEntry;
            return true;
        }
        if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) {
            m_readerBroken = true;
            return false;
        }
        ++m_nextEntry;
    }
    m_entry = entry;
    return true;
}

void LibarchiveDecoder::decodeRestOfEntry() {
    // Whatever goes wrong here shows again at the next header.
    std::array<char, 64 * 1024> scratch;
    while (archive_read_data(m_reader.get(), scratch.data(), scratch.size()) > 0) {
    }
}

bool LibarchiveDecoder::reopen(bool afterBreak) {
    if (afterBreak) {
        if (m_reopenings >= kMaxReopenings) {
            return false;
        }
        ++m_reopenings;
    }
    m_reader.reset();
    OpenedReader opened = openReader(m_profile, m_source, &m_passphrase);
    m_nextEntry = 0;
    m_readerBroken = opened.status != S_OK;
    m_decodeFailed = opened.decodeFailed;
    m_emptyStream = false;
    m_entry = nullptr;
    m_reader = std::move(opened.reader);
    return !m_readerBroken;
}

Int32 LibarchiveDecoder::copyData(const Item& item, ISequentialOutStream* out) {
    if (m_emptyStream) {
        return engine::kOK;
    }
    std::unique_ptr<DataCheck> check;
    if ((m_writeStatus = statedCheck(check)) != S_OK) {
        return engine::kDataError;
    }
    UInt64 written = 0;
    int emptyBlocks = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(m_reader.get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            // A sparse entry may end in a hole: it still has its full size.
            if (out != nullptr && m_entry != nullptr && archive_entry_sparse_count(m_entry) > 0 && item.size &&
                written < *item.size && (m_writeStatus = writeZeros(*out, *item.size - written)) != S_OK) {
                return engine::kDataError;
            }
            const Int32 result = endResult(item, written);
            return result == engine::kOK && check && !check->matches() ? engine::kCRCError : result;
        }
        if (status < ARCHIVE_WARN) {
            if (status == ARCHIVE_FATAL) {
                m_readerBroken = true;
            }
            return isEmptyLzmaEntry(item, written) ? engine::kOK : failureResult();
        }
        // Blocks come in order; a hole may only lie inside the stated size.
        const bool inOrder = offset >= 0 && static_cast<UInt64>(offset) >= written;
        const bool holeAllowed = static_cast<UInt64>(offset) == written ||
                                 (item.size && static_cast<UInt64>(offset) <= *item.size);
        if (!inOrder || !holeAllowed) {
            return engine::kDataError;
        }
        if (check && size > 0) {
            check->add(static_cast<const Byte*>(block), size);
        }
        if (out != nullptr) {
            // Sparse entries leave holes between blocks; they read as zeros.
            if (static_cast<UInt64>(offset) > written &&
                (m_writeStatus = writeZeros(*out, static_cast<UInt64>(offset) - written)) != S_OK) {
                return engine::kDataError;
            }
            if (size > 0 && (m_writeStatus = writeAll(*out, block, size)) != S_OK) {
                return engine::kDataError;
            }
        }
        const UInt64 reached = static_cast<UInt64>(offset) + size;
        emptyBlocks = reached == written ? emptyBlocks + 1 : 0;
        if (emptyBlocks > kMaxEmptyBlocks) {
            m_readerBroken = true;  // the reader is stuck inside this entry
            return engine::kDataError;
        }
        written = reached;
        // libarchive reports a checksum that does not match (a zip entry's
        // CRC, for one) as a warning with the last block of the data.
        if (status == ARCHIVE_WARN) {
            return engine::kCRCError;
        }
    }
}

HRESULT LibarchiveDecoder::statedCheck(std::unique_ptr<DataCheck>& check) {
    const la_int64_t headerOffset = m_entry != nullptr ? archive_read_header_position(m_reader.get()) : -1;
    if (m_profile.dataCheck == nullptr || headerOffset < 0) {
        return S_OK;
    }
    BoundedReader stream(*m_source.stream(), m_source.size());
    const std::optional<UInt64> listedSize =
        archive_entry_size_is_set(m_entry) ? std::optional<UInt64>(archive_entry_size(m_entry)) : std::nullopt;
    return m_profile.dataCheck(stream, static_cast<UInt64>(headerOffset), listedSize, check);
}

Int32 LibarchiveDecoder::endResult(const Item& item, UInt64 written) const {
    // The reader ended the data early without saying so (zisofs, for one):
    // what was written is not the item.
    if (item.size && written != *item.size && !(m_entry != nullptr && archive_entry_sparse_count(m_entry) > 0)) {
        return engine::kDataError;
    }
    return engine::kOK;
}

// Python's zipfile writes an empty file with LZMA as a stream that liblzma
// finds short (LZMA_BUF_ERROR). Its central directory says it holds nothing,
// and nothing came out: that is the item, whole.
bool LibarchiveDecoder::isEmptyLzmaEntry(const Item& item, UInt64 written) const {
    return m_profile.shortEmptyLzmaIsEmpty && item.size == UInt64{0} && written == 0 &&
           contains(archive_error_string(m_reader.get()), "lzma");
}

Int32 LibarchiveDecoder::failureResult() {
    const char* message = archive_error_string(m_reader.get());
    if (contains(message, "nsupported")) {
        return engine::kUnsupportedMethod;
    }
    if (contains(message, "assphrase")) {
        return engine::kWrongPassword;
    }
    return engine::kDataError;
}

}  // namespace enginelib
