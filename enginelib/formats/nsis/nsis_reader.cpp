/*
 * Lists an installer's files and decodes them one at a time. NsisReader::open finds the block,
 * checks the installer's checksum, reads the layout and turns the script's files into items,
 * keeping their data offsets in the same order. newDecoder hands the layout, the offsets and the
 * checksum's result to an NsisDecoder, so open has to succeed first. The decoder reads a separate
 * block straight from its offset, but a solid stream only runs forward: it stays open between
 * calls and is started again when a file lies behind its position.
 */
#include "enginelib/formats/nsis/nsis_reader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <new>
#include <vector>

#include "enginelib/core/bounded_reader.h"
#include "enginelib/core/byte_order.h"
#include "enginelib/core/output_writes.h"
#include "enginelib/core/range_copy.h"
#include "enginelib/core/sub_stream.h"
#include "enginelib/formats/nsis/nsis_block.h"
#include "enginelib/formats/nsis/nsis_layout.h"
#include "enginelib/formats/nsis/nsis_script.h"

namespace enginelib {
namespace {

using nsis::DecodeStatus;
using nsis::Decompressor;
using nsis::InputWindow;
using nsis::Checksum;
using nsis::Layout;
using nsis::Method;

constexpr UInt32 kCompressed = 0x80000000u;
constexpr std::size_t kChunk = 1 << 16;
// What a decoder keeps of files several entries share.
constexpr std::size_t kMaxShared = 64u << 20;

const char* methodName(Method method) {
    switch (method) {
        case Method::kDeflate: return "Deflate";
        case Method::kBzip2: return "BZip2";
        case Method::kLzma: break;
    }
    return "LZMA";
}

// Only an unsupported method keeps a code of its own; damage and an early end both become a data
// error.
Int32 resultOf(DecodeStatus status) {
    return status == DecodeStatus::kUnsupported ? engine::kUnsupportedMethod : engine::kDataError;
}

// A copy of what was written, kept while it stays within `limit` bytes.
struct Capture {
    std::size_t limit = 0;
    std::vector<Byte> data;
    bool whole = true;

    void add(const Byte* bytes, std::size_t count) {
        // Once a piece does not fit, whole stays false, so a later small piece cannot leave a gap
        // in the data.
        whole = whole && data.size() + count <= limit;
        if (whole) {
            data.insert(data.end(), bytes, bytes + count);
        }
    }
};

// Writes what `decompressor` produces to `out` (null: dropped), and to
// `capture` when given: exactly `size` bytes when given, else up to the
// stream's end.
ItemOutcome pump(Decompressor& decompressor, InputWindow& input, ISequentialOutStream* out,
                 std::optional<UInt64> size, Capture* capture = nullptr) {
    std::vector<Byte> buffer(kChunk);
    UInt64 done = 0;
    // A size of 0 returns at once without a read; 150000 bytes are asked for as 65536, 65536 and
    // 18928 when each read comes back full.
    while (!size || done < *size) {
        const std::size_t wanted =
            size ? static_cast<std::size_t>(std::min<UInt64>(buffer.size(), *size - done)) : buffer.size();
        std::size_t got = 0;
        const DecodeStatus status = decompressor.read(buffer.data(), wanted, got);
        if (got > 0 && out != nullptr) {
            if (const HRESULT written = writeAll(*out, buffer.data(), got); written != S_OK) {
                return ItemOutcome::streamFailure(written);
            }
        }
        if (capture != nullptr) {
            capture->add(buffer.data(), got);
        }
        done += got;
        // A failed read leaves the window as empty as its end does, so the failure is checked
        // before the status, or it would pass for damaged data.
        if (input.failure() != S_OK) {
            return ItemOutcome::streamFailure(input.failure());
        }
        if (status == DecodeStatus::kEnd && !size) {
            return ItemOutcome::ok();
        }
        if (status != DecodeStatus::kOk) {
            return ItemOutcome::of(status == DecodeStatus::kEnd ? engine::kDataError : resultOf(status));
        }
    }
    return ItemOutcome::ok();
}

class NsisDecoder final : public ItemDecoder {
public:
    // `block` is the data block's part of the input.
    NsisDecoder(ComPtr<SubStream> block, std::shared_ptr<const Layout> layout,
                std::shared_ptr<const std::vector<UInt32>> offsets, Checksum checksum)
        : m_block(std::move(block)), m_reader(*m_block.get(), m_block->size()), m_layout(std::move(layout)),
          m_offsets(std::move(offsets)), m_checksum(checksum) {
        // Offsets {0, 504, 0} leave just 0 in m_sharedOffsets; decodeSolid keeps data for these
        // alone.
        std::set<UInt32> seen;
        for (const UInt32 offset : *m_offsets) {
            if (!seen.insert(offset).second) {
                m_sharedOffsets.insert(offset);
            }
        }
    }

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        ItemOutcome outcome = ItemOutcome::ok();
        try {
            const UInt32 offset = m_offsets->at(index);
            outcome = m_layout->solid ? decodeSolid(offset, out) : decodeSeparate(offset, out);
        } catch (const std::bad_alloc&) {
            // The exception may have struck between a read and the update of position, so the
            // stream is dropped and the next file starts a new one.
            m_solid.reset();
            return ItemOutcome::streamFailure(E_OUTOFMEMORY);
        }
        // The installer's checksum covers every file: one that decoded
        // from a block that fails it is not handed back as good.
        return outcome.isOk() && m_checksum == Checksum::kBad ? ItemOutcome::of(engine::kCRCError) : outcome;
    }

private:
    // A block of its own: its length (the top bit set when compressed),
    // then the data.
    ItemOutcome decodeSeparate(UInt32 offset, ISequentialOutStream* out) {
        const UInt64 at = m_layout->dataStart + offset;
        Byte lengthBytes[4];
        // A length field past the end is damage rather than a stream failure, so S_FALSE is passed
        // on as S_OK beside the data error.
        const HRESULT read = at + 4 <= m_layout->end ? m_reader.readAt(at, lengthBytes, 4) : S_FALSE;
        if (read != S_OK) {
            return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
        }
        const UInt32 length = le32(lengthBytes);
        const UInt64 stored = length & ~kCompressed;
        if (at + 4 + stored > m_layout->end) {
            return ItemOutcome::of(engine::kDataError);
        }
        if ((length & kCompressed) == 0) {
            return copyRange(*m_block.get(), m_reader.size(), at + 4, stored, out);
        }
        InputWindow window(m_reader, at + 4, at + 4 + stored);
        const std::unique_ptr<Decompressor> decompressor = nsis::makeDecompressor(m_layout->method, window);
        // The block gives its packed length but not the decoded one, so the stream's own end
        // closes the file.
        return pump(*decompressor, window, out, std::nullopt);
    }

    // A file of the solid stream: its length, then its data, at `offset`
    // after the header. Files in ascending order go on from where the last
    // one ended.
    ItemOutcome decodeSolid(UInt32 offset, ISequentialOutStream* out) {
        // Kept data leaves the solid stream where it stands, so files after it still go forward.
        if (const auto kept = m_shared.find(offset); kept != m_shared.end()) {
            const HRESULT written = out != nullptr ? writeAll(*out, kept->second.data(), kept->second.size()) : S_OK;
            return written == S_OK ? ItemOutcome::ok() : ItemOutcome::streamFailure(written);
        }
        const UInt64 target = m_layout->dataStart + offset;
        // With dataStart 1004, a 500-byte file at offset 0 leaves position at 1508, where offset
        // 504 goes on without a skip; going back to offset 0 restarts the stream and skips 1004
        // bytes.
        if (!m_solid || m_solid->position > target) {
            m_solid.reset();
            m_solid = std::make_unique<SolidStream>(m_reader, *m_layout);
        }
        const ItemOutcome skipped = advance(target - m_solid->position);
        if (!skipped.isOk()) {
            return failed(skipped);
        }
        Byte lengthBytes[4];
        std::size_t got = 0;
        const DecodeStatus status = nsis::readExactly(*m_solid->decompressor, lengthBytes, 4, got);
        m_solid->position += got;
        if (got != 4) {
            // The window's failure is read here while the argument is built, before failed()
            // destroys the stream.
            return failed(ItemOutcome::of(status == DecodeStatus::kOk ? engine::kDataError : resultOf(status),
                                          m_solid->window.failure()));
        }
        const UInt64 size = le32(lengthBytes) & ~kCompressed;
        // Data several entries share (the builder stores equal files once)
        // is kept, so that the later ones do not decode the stream again
        // from its start.
        const bool shared = m_sharedOffsets.count(offset) != 0;
        // With 60 MiB kept, a shared file of 5 MiB does not fit the 4 MiB left and is decoded anew
        // each time.
        Capture capture{shared ? kMaxShared - m_sharedBytes : 0, {}, true};
        const ItemOutcome written =
            pump(*m_solid->decompressor, m_solid->window, out, size, shared ? &capture : nullptr);
        if (!written.isOk()) {
            return failed(written);
        }
        // With a size given, pump succeeds only when exactly that many bytes came, so position can
        // move by all of it.
        m_solid->position += size;
        if (shared && capture.whole) {
            m_sharedBytes += capture.data.size();
            m_shared.emplace(offset, std::move(capture.data));
        }
        return written;
    }

    // Decodes and drops `count` bytes, since the solid stream has no other way to a later
    // position; a count of 0 reads nothing.
    ItemOutcome advance(UInt64 count) {
        std::vector<Byte> scratch(static_cast<std::size_t>(std::min<UInt64>(kChunk, std::max<UInt64>(count, 1))));
        while (count > 0) {
            std::size_t got = 0;
            const std::size_t wanted = static_cast<std::size_t>(std::min<UInt64>(scratch.size(), count));
            const DecodeStatus status = nsis::readExactly(*m_solid->decompressor, scratch.data(), wanted, got);
            m_solid->position += got;
            count -= got;
            if (m_solid->window.failure() != S_OK) {
                return ItemOutcome::streamFailure(m_solid->window.failure());
            }
            // An answer of kOk with nothing read would keep the loop going for ever, so it counts
            // as damage.
            if (status != DecodeStatus::kOk || got == 0) {
                return ItemOutcome::of(status == DecodeStatus::kOk ? engine::kDataError : resultOf(status));
            }
        }
        return ItemOutcome::ok();
    }

    // A stream that failed is not trusted with the next file.
    ItemOutcome failed(ItemOutcome outcome) {
        m_solid.reset();
        return outcome;
    }

    // The decompressor reads through the window, so the window is declared first and outlives it;
    // owning both by pointer keeps the window's address fixed.
    struct SolidStream {
        SolidStream(BoundedReader& reader, const Layout& layout)
            : window(reader, nsis::kFirstHeaderSize, layout.end),
              decompressor(nsis::makeDecompressor(layout.method, window)) {}
        InputWindow window;
        std::unique_ptr<Decompressor> decompressor;
        // Decoded bytes taken so far, the header and its size included, to match dataStart.
        UInt64 position = 0;
    };

    // m_reader is built from this stream, so the stream has to be declared first.
    const ComPtr<SubStream> m_block;
    BoundedReader m_reader;
    // What the reader listed, kept while this decoder lives.
    const std::shared_ptr<const Layout> m_layout;
    const std::shared_ptr<const std::vector<UInt32>> m_offsets;
    const Checksum m_checksum;
    std::unique_ptr<SolidStream> m_solid;
    // The data of files several entries name, by offset, up to a bound.
    std::set<UInt32> m_sharedOffsets;
    std::map<UInt32, std::vector<Byte>> m_shared;
    // Never above kMaxShared, so the room left that decodeSolid works out cannot wrap.
    std::size_t m_sharedBytes = 0;
};

class NsisReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        m_items.clear();
        // Made anew on each open, so decoders from an earlier one keep the layout and offsets they
        // were given.
        auto layout = std::make_shared<Layout>();
        auto offsets = std::make_shared<std::vector<UInt32>>();
        m_layout = layout;
        m_offsets = offsets;
        m_checksum = Checksum::kUnchecked;
        m_size = size;
        try {
            BoundedReader file(input, size);
            if (const HRESULT found = nsis::findBlock(file, m_start); found != S_OK) {
                return found;
            }
            if (const HRESULT checked = nsis::checkInstaller(file, m_start, m_checksum); checked != S_OK) {
                return checked;
            }
            // From here on offsets count from the block's start, not the input's.
            const ComPtr<SubStream> block(new SubStream(input, m_start, size - m_start));
            BoundedReader reader(*block.get(), block->size());
            if (const HRESULT read = nsis::readLayout(reader, *layout); read != S_OK) {
                return read;
            }
            std::vector<nsis::InstalledFile> files;
            if (!nsis::readInstalledFiles(layout->header, files)) {
                return S_FALSE;
            }
            for (nsis::InstalledFile& file : files) {
                Item item;
                item.path = std::move(file.path);
                item.isRegularFile = true;
                item.mTime = file.mTime;
                item.method = std::string(methodName(m_layout->method)) + (m_layout->solid ? " solid" : "");
                // Files in a solid stream have no packed size of their own, so theirs stays unset.
                if (!m_layout->solid) {
                    describeBlock(reader, file.dataOffset, item);
                }
                m_items.push_back(std::move(item));
                // Pushed together with the item: decode looks the offset up by the item's index.
                offsets->push_back(file.dataOffset);
            }
            // describeBlock passes over failed reads, so a failure of the stream is reported here.
            return reader.streamFailure();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<NsisDecoder>(ComPtr<SubStream>(new SubStream(input, m_start, m_size - m_start)),
                                             m_layout, m_offsets, m_checksum);
    }

private:
    // A block's length tells what it takes up, and its size when stored.
    void describeBlock(BoundedReader& reader, UInt32 offset, Item& item) const {
        Byte lengthBytes[4];
        const UInt64 at = m_layout->dataStart + offset;
        if (at + 4 > m_layout->end || reader.readAt(at, lengthBytes, 4) != S_OK) {
            return;
        }
        const UInt32 length = le32(lengthBytes);
        // A length of 0x80000200 gives packSize 512 and leaves size unset; 0x200 gives 512 for
        // both and the method "Copy".
        item.packSize = length & ~kCompressed;
        if ((length & kCompressed) == 0) {
            item.size = item.packSize;
            item.method = "Copy";
        }
    }

    std::shared_ptr<const Layout> m_layout;
    std::vector<Item> m_items;
    std::shared_ptr<const std::vector<UInt32>> m_offsets;
    UInt64 m_size = 0;
    UInt64 m_start = 0;
    Checksum m_checksum = Checksum::kUnchecked;
};

}  // namespace

std::unique_ptr<FormatReader> makeNsisReader() { return std::make_unique<NsisReader>(); }

}  // namespace enginelib
