/*
 * Lists and extracts the contents of an executable, either as the archive it carries or as its
 * sections. FirstOpeningReader tries its candidates in order and forwards later calls to the one
 * that opened. SectionReader runs a format's LayoutParser, turns the layout into parts and mirrors
 * them as items under the same indices. PartDecoder then copies a part's bytes by that index, so a
 * successful open must come before newDecoder.
 */
#include "enginelib/formats/executable/executable_reader.h"

#include "enginelib/core/output_writes.h"
#include "enginelib/core/range_copy.h"
#include "enginelib/formats/executable/resource_archive_reader.h"

namespace enginelib::executable {
namespace {

class PartDecoder final : public ItemDecoder {
public:
    // Keeps references to the stream and to the reader's own part list. The reader must therefore
    // outlive the decoder and must not be opened again while it is in use.
    PartDecoder(IInStream& input, UInt64 fileSize, const std::vector<ImagePart>& parts)
        : m_input(input), m_fileSize(fileSize), m_parts(parts) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, PasswordRequest&) override {
        const ImagePart& part = m_parts.at(index);
        // A part the file cuts short fails before anything is written.
        if (part.pieces.empty()) {
            return copyRange(m_input, m_fileSize, part.offset, part.size, out);
        }
        for (const PartPiece& piece : part.pieces) {
            // All pieces are checked before the first is written. Comparing the size with what is
            // left after the offset avoids a sum that could overflow. Made bytes do not depend on
            // the file's length.
            if (piece.made.empty() && (piece.offset > m_fileSize || piece.size > m_fileSize - piece.offset)) {
                return ItemOutcome::of(engine::kDataError);
            }
        }
        for (const PartPiece& piece : part.pieces) {
            const ItemOutcome written = writePiece(piece, out);
            if (!written.isOk()) {
                return written;
            }
        }
        return ItemOutcome::ok();
    }

private:
    ItemOutcome writePiece(const PartPiece& piece, ISequentialOutStream* out) {
        if (piece.made.empty()) {
            return copyRange(m_input, m_fileSize, piece.offset, piece.size, out);
        }
        // Without an output stream there is nothing to do for made bytes, and the piece counts as
        // good.
        return out != nullptr ? ItemOutcome::of(engine::kOK, writeAll(*out, piece.made.data(), piece.made.size()))
                              : ItemOutcome::ok();
    }

    IInStream& m_input;
    const UInt64 m_fileSize;
    const std::vector<ImagePart>& m_parts;
};

class SectionReader final : public FormatReader {
public:
    explicit SectionReader(LayoutParser parse) : m_parse(parse) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest&) override {
        BoundedReader file(input, size);
        ImageLayout layout;
        // The members change only after a successful parse, so a failed open leaves the earlier
        // listing in place.
        if (const HRESULT parsed = m_parse(file, layout); parsed != S_OK) {
            return parsed;
        }
        m_fileSize = size;
        m_parts = itemParts(layout, size);
        m_items.clear();
        // One item per part, in the same order: decode uses the item's index to look up the part.
        for (const ImagePart& part : m_parts) {
            Item item;
            item.path = part.name;
            item.isRegularFile = true;
            item.size = part.size;
            item.failure = part.failure;
            m_items.push_back(std::move(item));
        }
        return S_OK;
    }

    const std::vector<Item>& items() const override { return m_items; }

    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override {
        return std::make_unique<PartDecoder>(input, m_fileSize, m_parts);
    }

private:
    const LayoutParser m_parse;
    UInt64 m_fileSize = 0;
    std::vector<ImagePart> m_parts;
    std::vector<Item> m_items;
};

// Hands everything to the first of its readers that opens the file.
class FirstOpeningReader final : public FormatReader {
public:
    explicit FirstOpeningReader(std::vector<std::unique_ptr<FormatReader>> candidates)
        : m_candidates(std::move(candidates)) {}

    HRESULT open(IInStream& input, UInt64 size, PasswordRequest& password) override {
        // Cleared first, so that after a failed open items() is empty rather than the previous
        // file's.
        m_chosen = nullptr;
        for (const std::unique_ptr<FormatReader>& candidate : m_candidates) {
            const HRESULT status = candidate->open(input, size, password);
            // Only S_FALSE passes the file on to the next candidate. A real failure ends the
            // search, so it is not hidden by a later reader that happens to succeed.
            if (status != S_FALSE) {
                if (status == S_OK) {
                    m_chosen = candidate.get();
                }
                return status;
            }
        }
        return S_FALSE;
    }

    const std::vector<Item>& items() const override { return m_chosen ? m_chosen->items() : m_noItems; }

    // Needs a successful open: m_chosen is null before that.
    std::unique_ptr<ItemDecoder> newDecoder(IInStream& input) const override { return m_chosen->newDecoder(input); }

private:
    const std::vector<std::unique_ptr<FormatReader>> m_candidates;
    // Points into m_candidates, which owns the reader and never changes after construction.
    FormatReader* m_chosen = nullptr;
    const std::vector<Item> m_noItems;
};

}  // namespace

std::unique_ptr<FormatReader> makeSectionReader(LayoutParser parse) { return std::make_unique<SectionReader>(parse); }

std::unique_ptr<FormatReader> makeExecutableReader(LayoutParser parse, sfx::InnerReaderFactory makeInner) {
    std::vector<std::unique_ptr<FormatReader>> candidates;
    candidates.push_back(sfx::makeOverlayReader(makeInner));
    candidates.push_back(makeResourceArchiveReader(parse, makeInner));
    // Last, because it opens any file that `parse` accepts and would keep the archive readers from
    // being tried.
    candidates.push_back(makeSectionReader(parse));
    return std::make_unique<FirstOpeningReader>(std::move(candidates));
}

}  // namespace enginelib::executable
