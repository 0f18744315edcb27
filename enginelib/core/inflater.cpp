/*
 * Chooses the inflate codec and the checksum code according to whether ISA-L is built in. The
 * preferred kind is one process-wide atomic, which starts as the first entry of the built list.
 * Changing it affects later lookups, not inflaters already made.
 */
#include "enginelib/core/inflater.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "enginelib/core/zlib_inflater.h"
#if TOBRIN_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include "enginelib/core/isal_inflater.h"
#endif

namespace enginelib {
namespace {

std::atomic<InflaterKind>& preference() {
    static std::atomic<InflaterKind> kind{builtInflaterKinds().front()};
    return kind;
}

}  // namespace

std::vector<InflaterKind> builtInflaterKinds() {
#if TOBRIN_HAVE_ISAL
    // The order matters: preference() takes the front entry as its default.
    return {InflaterKind::kIsal, InflaterKind::kZlib};
#else
    return {InflaterKind::kZlib};
#endif
}

std::unique_ptr<Inflater> makeInflater(InflaterKind kind) {
#if TOBRIN_HAVE_ISAL
    if (kind == InflaterKind::kIsal) {
        return std::make_unique<IsalInflater>();
    }
#endif
    (void)kind;
    return std::make_unique<ZlibInflater>();
}

// Relaxed order is enough, as no other data is published through this value.
InflaterKind preferredInflaterKind() { return preference().load(std::memory_order_relaxed); }

void preferInflater(InflaterKind kind) { preference().store(kind, std::memory_order_relaxed); }

UInt32 updateCrc32(UInt32 crc, const Byte* data, std::size_t size) {
#if TOBRIN_HAVE_ISAL
    return crc32_gzip_refl(crc, data, size);
#else
    uLong value = crc;
    while (size > 0) {
        // zlib takes its length as uInt, so larger buffers go in pieces: with a 32-bit uInt, 5 GiB
        // is passed as 4,294,967,295 bytes, then 1,073,741,825.
        const auto part = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        value = crc32(value, data, part);
        data += part;
        size -= part;
    }
    return static_cast<UInt32>(value);
#endif
}

UInt32 updateAdler32(UInt32 adler, const Byte* data, std::size_t size) {
#if TOBRIN_HAVE_ISAL
    return isal_adler32(adler, data, size);
#else
    uLong value = adler;
    // Size 0 skips the loop and returns the checksum unchanged.
    while (size > 0) {
        const auto part = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
        value = adler32(value, data, part);
        data += part;
        size -= part;
    }
    return static_cast<UInt32>(value);
#endif
}

}  // namespace enginelib
