// The buffers and the inflate state that decoding deflated data needs,
// lent to one call at a time from a small cache the whole library shares:
// an archive object holds none of it between calls, and taking 10,000
// small members one by one makes them once. The cache is a locked list
// rather than one per thread, so that unloading the library frees it (a
// thread's own would pin the library in memory until the thread ends).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "enginelib/core/inflater.h"

namespace enginelib {

struct InflateScratch {
    // Large enough that inflate runs in its fast loop and each Read and
    // Write carries a good share of a big member; small enough to stay in
    // cache between inflate, the checksum and the copy out.
    static constexpr std::size_t kInputSize = 256 * 1024;
    static constexpr std::size_t kOutputSize = 256 * 1024;

    explicit InflateScratch(InflaterKind kind);

    const InflaterKind kind;
    const std::unique_ptr<Inflater> inflater;
    std::vector<Byte> input;
    std::vector<Byte> output;
};

// Borrows an idle scratch for its lifetime, or makes a new one when all
// are lent (other threads, or a nested call: the callee of a Write may
// decode from the same archive). Throws std::bad_alloc when one has to be
// made and memory runs out.
class InflateScratchLease {
public:
    InflateScratchLease();
    ~InflateScratchLease();
    InflateScratchLease(const InflateScratchLease&) = delete;
    InflateScratchLease& operator=(const InflateScratchLease&) = delete;

    InflateScratch& operator*() const { return *m_scratch; }
    InflateScratch* operator->() const { return m_scratch.get(); }

private:
    std::unique_ptr<InflateScratch> m_scratch;
};

}  // namespace enginelib
