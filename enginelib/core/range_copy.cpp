/*
 * Copies a stored range chunk by chunk: seek, get room from the output, read into it, show it to
 * the observer, commit. DecodedOutput decides where the bytes land and keeps the reason when the
 * output fails.
 */
#include "enginelib/core/range_copy.h"

#include <algorithm>
#include <vector>

#include "enginelib/core/decoded_output.h"

namespace enginelib {

namespace {

constexpr UInt64 kChunkSize = 256 * 1024;

}  // namespace

ItemOutcome copyRange(IInStream& input, UInt64 inputSize, UInt64 offset, UInt64 length, ISequentialOutStream* out,
                      const ChunkObserver& observe) {
    // Comparing with what is left after `offset` avoids the overflow that `offset + length` could
    // have. An empty range at the very end passes.
    if (offset > inputSize || length > inputSize - offset) {
        return ItemOutcome::of(engine::kDataError);
    }
    DecodedOutput output(out);
    // Only an output that lends no memory of its own needs a buffer, sized
    // to the range when that is smaller than a chunk.
    std::vector<Byte> buffer;
    if (!output.lendsMemory()) {
        buffer.resize(static_cast<std::size_t>(std::min(length, kChunkSize)));
    }
    for (UInt64 done = 0; done < length;) {
        if (const HRESULT sought = input.Seek(static_cast<Int64>(offset + done), STREAM_SEEK_SET, nullptr);
            sought != S_OK) {
            return ItemOutcome::streamFailure(sought);
        }
        // With full reads, 600000 bytes go as 262144, 262144 and 75712.
        const auto wanted = static_cast<std::size_t>(std::min(length - done, kChunkSize));
        const DecodedOutput::Room room = output.room(wanted, buffer.data(), buffer.size());
        if (room.data == nullptr) {
            return ItemOutcome::of(engine::kDataError, output.failure());
        }
        UInt32 got = 0;
        if (const HRESULT read = input.Read(room.data, static_cast<UInt32>(room.size), &got); read != S_OK) {
            return ItemOutcome::streamFailure(read);
        }
        if (got == 0) {
            return ItemOutcome::of(engine::kDataError);  // the stream ended before the range did
        }
        // Runs before the commit, while the room still belongs to this chunk.
        if (observe) {
            observe(room.data, got);
        }
        if (!output.commit(got)) {
            return ItemOutcome::of(engine::kDataError, output.failure());
        }
        // Advances by what was read, not by what was wanted, so a short read just leads to another
        // round.
        done += got;
    }
    return ItemOutcome::ok();
}

}  // namespace enginelib
