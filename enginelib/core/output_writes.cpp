/*
 * Hands data to an output stream in pieces until all of it is taken. writeZeros feeds one shared
 * block of zeros through writeAll, so both treat short writes and failures alike.
 */
#include "enginelib/core/output_writes.h"

#include <algorithm>
#include <array>

namespace enginelib {
namespace {

constexpr std::size_t kZeroBlock = 64 * 1024;

}  // namespace

HRESULT writeAll(ISequentialOutStream& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // Write counts in 32 bits, so larger data goes out in pieces of at most 1 GiB.
        const auto chunk = static_cast<UInt32>(std::min<std::size_t>(size, 1u << 30));
        UInt32 done = 0;
        const HRESULT status = out.Write(bytes, chunk, &done);
        if (status != S_OK) {
            return status;
        }
        // Taking nothing would loop forever, and a count above the chunk could make `size` wrap.
        if (done == 0 || done > chunk) {
            return E_FAIL;
        }
        bytes += done;
        size -= done;
    }
    return S_OK;
}

HRESULT writeZeros(ISequentialOutStream& out, UInt64 count) {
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
