#include "enginelib/core/extraction.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace enginelib {
namespace {

// A reader that broke is reopened for a later item, but not without end:
// a hostile archive must not turn each item into a full re-read.
constexpr int kMaxReopenings = 8;
constexpr std::size_t kZeroBlock = 64 * 1024;
// libarchive's xar reader, given a compressed stream that ends before the
// length its table of contents states, returns empty blocks without end.
// No reader needs this many empty blocks in a row to make progress.
constexpr int kMaxEmptyBlocks = 1024;

constexpr Byte kZipFormatId = 0x01;

bool contains(const char* text, const char* part) { return text != nullptr && std::strstr(text, part) != nullptr; }

}  // namespace

ExtractionSession::ExtractionSession(const FormatTraits& format, StreamSource& source, const std::vector<Item>& items,
                                     DirectReader* direct)
    : m_format(format), m_source(source), m_items(items), m_direct(direct) {}

HRESULT ExtractionSession::run(const std::vector<UInt32>& indices, IArchiveExtractCallback& callback, bool testMode) {
    beginRun(callback, testMode);
    HRESULT status = S_OK;
    try {
        for (const UInt32 index : indices) {
            if ((status = extractItem(index)) != S_OK) {
                break;
            }
        }
    } catch (...) {
        endRun(E_FAIL);  // a call cut short keeps no reader
        throw;
    }
    endRun(status);
    return status;
}

void ExtractionSession::beginRun(IArchiveExtractCallback& callback, bool testMode) {
    m_callback = &callback;
    m_askMode = testMode ? engine::kTest : engine::kExtract;
    m_password = PasswordRequest(&callback);
    m_allItemsOk = true;
    m_reopenings = 0;
    // A failure of an earlier call belongs to that call.
    m_writeStatus = S_OK;
    m_source.clearError();
    m_source.renewReadBudget();
}

void ExtractionSession::endRun(HRESULT status) {
    const bool clean = status == S_OK && m_allItemsOk && !m_readerBroken && !m_password.asked() &&
                       m_source.streamError() == S_OK;
    if (!clean) {
        m_reader.reset();
        m_readerBroken = false;
        m_entry = nullptr;
    }
    m_callback = nullptr;
}

HRESULT ExtractionSession::extractItem(UInt32 index) {
    const Item& item = m_items[index];
    ComPtr<ISequentialOutStream> out;
    HRESULT status = m_callback->GetStream(index, out.put(), m_askMode);
    if (status != S_OK) {
        return status;
    }
    status = m_callback->PrepareOperation(m_askMode);
    if (status != S_OK) {
        return status;
    }
    Int32 result = engine::kOK;
    if (!item.isDir) {
        if (item.encrypted && (status = m_password.obtain()) != S_OK) {
            return status;
        }
        const UInt32 source = item.dataFrom.value_or(index);
        if (item.linkUnresolved) {
            result = engine::kUnavailable;  // the link's data is not in the archive
        } else if (const std::optional<Int32> failure = m_items[source].failure) {
            result = *failure;
        } else if (const std::optional<std::string>& target = m_items[source].linkTarget) {
            result = writeLinkTarget(*target, out.get());
        } else if (const std::optional<Int32> direct = decodeDirectly(source, out.get())) {
            result = *direct;
        } else {
            result = moveTo(source) ? copyData(m_items[source], out.get()) : engine::kDataError;
        }
        if (m_source.streamError() != S_OK) {
            return m_source.streamError();
        }
        if (m_writeStatus != S_OK) {
            return m_writeStatus;
        }
        if (m_password.asked() && m_password.status() != S_OK) {
            return m_password.status();
        }
    }
    out.reset();
    m_allItemsOk = m_allItemsOk && result == engine::kOK;
    return m_callback->SetOperationResult(result);
}

std::optional<Int32> ExtractionSession::decodeDirectly(UInt32 index, ISequentialOutStream* out) {
    if (m_direct == nullptr) {
        return std::nullopt;
    }
    const DirectReader::Outcome outcome = m_direct->decode(index, *m_source.stream(), out);
    if (outcome.failure != S_OK) {
        m_writeStatus = outcome.failure;
    }
    return outcome.result;
}

bool ExtractionSession::moveTo(UInt32 index) {
    if (!m_reader || m_readerBroken || index < m_nextEntry) {
        if (!reopen(m_readerBroken)) {
            return false;
        }
    }
    archive_entry* entry = nullptr;
    while (m_nextEntry <= index) {
        if (m_format.decodeSkippedEntries && m_nextEntry > 0) {
            decodeRestOfEntry();
        }
        const int status = archive_read_next_header(m_reader.get(), &entry);
        if (status == ARCHIVE_EOF && m_format.kind == FormatKind::SingleStream && !m_decodeFailed) {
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

void ExtractionSession::decodeRestOfEntry() {
    // Whatever goes wrong here shows again at the next header.
    std::array<char, 64 * 1024> scratch;
    while (archive_read_data(m_reader.get(), scratch.data(), scratch.size()) > 0) {
    }
}

bool ExtractionSession::reopen(bool afterBreak) {
    if (afterBreak) {
        if (m_reopenings >= kMaxReopenings) {
            return false;
        }
        ++m_reopenings;
    }
    m_reader.reset();
    OpenedReader opened = openReader(m_format, m_source, &m_password);
    m_nextEntry = 0;
    m_readerBroken = opened.status != S_OK;
    m_decodeFailed = opened.decodeFailed;
    m_emptyStream = false;
    m_entry = nullptr;
    m_reader = std::move(opened.reader);
    return !m_readerBroken;
}

Int32 ExtractionSession::writeLinkTarget(const std::string& target, ISequentialOutStream* out) {
    if (out != nullptr && !target.empty() && (m_writeStatus = writeAll(*out, target.data(), target.size())) != S_OK) {
        return engine::kDataError;
    }
    return engine::kOK;
}

Int32 ExtractionSession::copyData(const Item& item, ISequentialOutStream* out) {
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

HRESULT ExtractionSession::statedCheck(std::unique_ptr<DataCheck>& check) {
    const la_int64_t headerOffset = m_entry != nullptr ? archive_read_header_position(m_reader.get()) : -1;
    if (m_format.dataCheck == nullptr || headerOffset < 0) {
        return S_OK;
    }
    GuardReader stream(*m_source.stream(), m_source.size());
    return m_format.dataCheck(stream, static_cast<UInt64>(headerOffset), m_entry, check);
}

Int32 ExtractionSession::endResult(const Item& item, UInt64 written) const {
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
bool ExtractionSession::isEmptyLzmaEntry(const Item& item, UInt64 written) const {
    return m_format.id == kZipFormatId && item.size == UInt64{0} && written == 0 &&
           contains(archive_error_string(m_reader.get()), "lzma");
}

Int32 ExtractionSession::failureResult() {
    const char* message = archive_error_string(m_reader.get());
    if (contains(message, "nsupported")) {
        return engine::kUnsupportedMethod;
    }
    if (contains(message, "assphrase")) {
        return engine::kWrongPassword;
    }
    return engine::kDataError;
}

HRESULT ExtractionSession::writeAll(ISequentialOutStream& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const auto chunk = static_cast<UInt32>(std::min<std::size_t>(size, 1u << 30));
        UInt32 done = 0;
        const HRESULT status = out.Write(bytes, chunk, &done);
        if (status != S_OK) {
            return status;
        }
        if (done == 0 || done > chunk) {
            return E_FAIL;
        }
        bytes += done;
        size -= done;
    }
    return S_OK;
}

HRESULT ExtractionSession::writeZeros(ISequentialOutStream& out, UInt64 count) {
    static const std::array<unsigned char, kZeroBlock> zeros{};
    while (count > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<UInt64>(count, zeros.size()));
        const HRESULT status = writeAll(out, zeros.data(), chunk);
        if (status != S_OK) {
            return status;
        }
        count -= chunk;
    }
    return S_OK;
}

}  // namespace enginelib
