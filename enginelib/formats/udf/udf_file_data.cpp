/*
 * Delivers a file's bytes either to a stream or into memory. Embedded data comes straight from the
 * entry; otherwise collectExtents gives the extents and piecesOf cuts them to the file's size,
 * maps them to image offsets and hands each piece to a callback. writeFileData runs piecesOf
 * twice, first to check and then to write, while readFileBytes does it once and fills a buffer.
 */
#include "enginelib/formats/udf/udf_file_data.h"

#include <algorithm>
#include <functional>

#include "enginelib/core/output_writes.h"
#include "enginelib/core/range_copy.h"

namespace enginelib::udf {
namespace {

// Where each piece of the data comes from: image bytes, or zeros.
struct Piece {
    bool zeros = false;
    // Counted from the start of the image; left at 0 for zeros.
    UInt64 offset = 0;
    UInt64 length = 0;
};

// Splits the first `size` bytes of the extents into pieces. False when
// they do not cover the size or name blocks no partition holds.
bool piecesOf(const Volume& volume, const std::vector<FileExtent>& extents, UInt64 size,
              const std::function<bool(const Piece&)>& take) {
    UInt64 left = size;
    for (const FileExtent& extent : extents) {
        // Cuts the last extent to what the file still needs; any extents after it come out with
        // length 0 and yield no piece.
        UInt64 length = std::min(extent.length, left);
        left -= length;
        if (!extent.recorded) {
            if (length > 0 && !take(Piece{true, 0, length})) {
                return false;
            }
            continue;
        }
        BlockAddress at = extent.start;
        while (length > 0) {
            // A run may be shorter than asked, so one extent can give several pieces. Each run
            // must hold between 1 and `length` bytes: none would loop without end, and more would
            // wrap the count below.
            const std::optional<ImageRun> run = volume.mapRun(at, length);
            if (!run) {
                return false;
            }
            if (!take(Piece{false, run->offset, run->length})) {
                return false;
            }
            length -= run->length;
            // Rounded up to whole blocks: a run of 5000 bytes in blocks of 2048 moves on by 3.
            at.block += static_cast<UInt32>((run->length + volume.blockSize() - 1) / volume.blockSize());
        }
    }
    // Holds at once for an empty file, even with no extents.
    return left == 0;
}

}  // namespace

ItemOutcome writeFileData(IInStream& input, BoundedReader& image, const Volume& volume, const FileEntry& entry,
                          BlockAddress icb, ISequentialOutStream* out) {
    if (entry.allocation == Allocation::Embedded) {
        // The entry may hold more bytes than the size, and then only the first `size` are written,
        // but not fewer.
        if (entry.size > entry.descriptors.size()) {
            return ItemOutcome::of(engine::kDataError);
        }
        const HRESULT written = out != nullptr ? writeAll(*out, entry.descriptors.data(), entry.size) : S_OK;
        return ItemOutcome::of(engine::kOK, written);
    }
    std::vector<FileExtent> extents;
    if (const HRESULT read = collectExtents(image, volume, entry, icb.partition, extents); read != S_OK) {
        // S_FALSE is damage, not a stream failure, so it is reported as a data error with a clean
        // stream status; a real failure keeps its own.
        return ItemOutcome::of(engine::kDataError, read == S_FALSE ? S_OK : read);
    }
    // Every piece is checked to lie on the image before anything is
    // written, so that a damaged file never comes out in part (nor after
    // gigabytes of the zeros before its damage).
    const bool onImage = piecesOf(volume, extents, entry.size, [&image](const Piece& piece) {
        // The offset is compared first so that the subtraction cannot wrap; adding offset and
        // length instead could overflow.
        return piece.zeros || (piece.offset <= image.size() && image.size() - piece.offset >= piece.length);
    });
    if (!onImage) {
        return ItemOutcome::of(engine::kDataError);
    }
    ItemOutcome outcome = ItemOutcome::ok();
    const bool mapped = piecesOf(volume, extents, entry.size, [&](const Piece& piece) {
        if (piece.zeros) {
            const HRESULT written = out != nullptr ? writeZeros(*out, piece.length) : S_OK;
            outcome = ItemOutcome::of(engine::kOK, written);
        } else {
            outcome = copyRange(input, image.size(), piece.offset, piece.length, out);
        }
        // A piece that fails stops the walk, and its outcome is kept for the caller.
        return outcome.isOk();
    });
    // Checked before `mapped`, which is also false when a piece failed and would hide the real
    // cause.
    if (!outcome.isOk()) {
        return outcome;
    }
    return mapped ? ItemOutcome::ok() : ItemOutcome::of(engine::kDataError);
}

HRESULT readFileBytes(BoundedReader& image, const Volume& volume, const FileEntry& entry, BlockAddress icb,
                      UInt64 maxBytes, std::vector<Byte>& bytes) {
    bytes.clear();
    // The size comes from the entry and sets how much memory is reserved. The image's size caps it
    // as well, since unrecorded extents could claim any length without taking up room.
    if (entry.size > maxBytes || entry.size > image.size()) {
        return S_FALSE;
    }
    if (entry.allocation == Allocation::Embedded) {
        if (entry.size > entry.descriptors.size()) {
            return S_FALSE;
        }
        bytes.assign(entry.descriptors.begin(), entry.descriptors.begin() + static_cast<std::ptrdiff_t>(entry.size));
        return S_OK;
    }
    std::vector<FileExtent> extents;
    if (const HRESULT read = collectExtents(image, volume, entry, icb.partition, extents); read != S_OK) {
        return read;
    }
    bytes.reserve(entry.size);
    HRESULT status = S_OK;
    const bool mapped = piecesOf(volume, extents, entry.size, [&](const Piece& piece) {
        const std::size_t at = bytes.size();
        // The new bytes start as zeros, so an unrecorded piece needs nothing more.
        bytes.resize(at + piece.length);
        if (!piece.zeros) {
            status = image.readAt(piece.offset, bytes.data() + at, piece.length);
        }
        return status == S_OK;
    });
    // Comes first for the same reason as in writeFileData. After a failure `bytes` may hold the
    // pieces read so far, so only S_OK makes it usable.
    if (status != S_OK) {
        return status;
    }
    return mapped ? S_OK : S_FALSE;
}

}  // namespace enginelib::udf
