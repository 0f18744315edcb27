/*
 * Produces a file's bytes in two ways: streamed to an output, or gathered into a string for small
 * inodes. Both take inline data from the inode and otherwise let forEachRun deliver runs in
 * ascending order, which is what allows gaps to be filled with zeros in a single pass. The inode's
 * size, not the block count, decides where the data ends.
 */
#include "enginelib/formats/ext/ext_file_data.h"

#include <algorithm>

#include "enginelib/core/output_writes.h"
#include "enginelib/core/range_copy.h"
#include "enginelib/formats/ext/ext_block_map.h"

namespace enginelib::ext {
namespace {

UInt64 blocksFor(const Volume& volume, UInt64 size) {
    return size / volume.blockSize + (size % volume.blockSize != 0 ? 1 : 0);
}

// A null stream succeeds at once, so test runs spend no time on holes.
ItemOutcome zeros(ISequentialOutStream* out, UInt64 count) {
    if (out == nullptr || count == 0) {
        return ItemOutcome::ok();
    }
    const HRESULT status = writeZeros(*out, count);
    return status == S_OK ? ItemOutcome::ok() : ItemOutcome::streamFailure(status);
}

ItemOutcome writeInline(const Inode& inode, ISequentialOutStream* out) {
    if (inode.inlineDamaged) {
        return ItemOutcome::of(engine::kDataError);
    }
    const std::string data = inlineData(inode);
    if (out != nullptr && !data.empty()) {
        if (const HRESULT status = writeAll(*out, data.data(), data.size()); status != S_OK) {
            return ItemOutcome::streamFailure(status);
        }
    }
    // Cannot wrap, because inlineData cuts its result to inode.size.
    return zeros(out, inode.size - data.size());
}

}  // namespace

ItemOutcome writeFileData(const Volume& volume, IInStream& input, UInt64 inputSize, const Inode& inode,
                          ISequentialOutStream* out) {
    // This also keeps the byte offsets below within 64 bits: even with 64 KiB blocks the limit is
    // only about 2^58.
    if (inode.size > largestMappedSize(volume, inode)) {
        return ItemOutcome::of(engine::kDataError);  // no mapping reaches that far
    }
    if (inode.has(kFlagInlineData)) {
        return writeInline(inode, out);
    }
    BoundedReader reader(input, inputSize);
    UInt64 written = 0;
    const ItemOutcome walked =
        forEachRun(volume, reader, inode, blocksFor(volume, inode.size), [&](const BlockRun& run) {
            const UInt64 start = run.logical * volume.blockSize;
            // The last run is cut at the file's size: 5000 bytes in one run of two 4096-byte
            // blocks give 5000, not 8192. The subtraction cannot wrap, as runs start below the
            // block limit.
            const UInt64 length = std::min(run.count * volume.blockSize, inode.size - start);
            // Fills the hole before this run. With 4096-byte blocks and runs at logical blocks 0
            // and 3, `written` is 4096 and `start` 12288, so 8192 zeros go out.
            if (const ItemOutcome hole = zeros(out, start - written); !hole.isOk()) {
                return hole;
            }
            written = start + length;
            if (!run.initialized) {
                return zeros(out, length);
            }
            return copyRange(input, inputSize, volume.byteOffset(run.physical), length, out);
        });
    if (!walked.isOk()) {
        return walked;
    }
    // Covers a hole at the end, or the whole file when no run was mapped.
    return zeros(out, inode.size - written);
}

HRESULT readSmallData(const Volume& volume, BoundedReader& reader, const Inode& inode, std::size_t limit,
                      std::string& data) {
    if (inode.size > limit) {
        return S_FALSE;
    }
    if (inode.has(kFlagInlineData)) {
        if (inode.inlineDamaged) {
            return S_FALSE;
        }
        data = inlineData(inode);
        // Attribute data shorter than the stated size is padded with zeros, as writeInline does.
        data.resize(static_cast<std::size_t>(inode.size), '\0');
        return S_OK;
    }
    // Filling with zeros first means that holes and unwritten extents need no further work.
    data.assign(static_cast<std::size_t>(inode.size), '\0');
    HRESULT failure = S_OK;
    const ItemOutcome walked =
        forEachRun(volume, reader, inode, blocksFor(volume, inode.size), [&](const BlockRun& run) {
            const UInt64 start = run.logical * volume.blockSize;
            const auto length = static_cast<std::size_t>(std::min(run.count * volume.blockSize, inode.size - start));
            if (run.initialized) {
                // Keeps the read's status, which the outcome returned to the walk does not carry.
                failure = reader.readAt(volume.byteOffset(run.physical), data.data() + start, length);
            }
            return failure == S_OK ? ItemOutcome::ok() : ItemOutcome::of(engine::kDataError);
        });
    if (walked.failure() != S_OK) {
        return walked.failure();
    }
    if (failure != S_OK) {
        return failure;
    }
    return walked.isOk() ? S_OK : S_FALSE;
}

}  // namespace enginelib::ext
