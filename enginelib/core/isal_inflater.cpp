#include "enginelib/core/isal_inflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <limits>

namespace enginelib {
namespace {

std::uint32_t clampedSize(std::size_t size) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

IsalInflater::IsalInflater() : m_state(std::make_unique<inflate_state>()) { restart(); }

IsalInflater::~IsalInflater() = default;

void IsalInflater::restart() {
    isal_inflate_init(m_state.get());
    // Raw deflate (no gzip header or trailer) with the gzip CRC-32 of the
    // output kept in `crc`.
    m_state->crc_flag = ISAL_GZIP_NO_HDR;
}

UInt32 IsalInflater::crc() const { return m_state->crc; }

InflateStep IsalInflater::decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) {
    inflate_state& state = *m_state;
    state.next_in = const_cast<Byte*>(input);  // igzip does not write through it
    state.avail_in = clampedSize(inputSize);
    state.next_out = output;
    state.avail_out = clampedSize(outputSize);
    const std::uint32_t inputGiven = state.avail_in;
    const std::uint32_t outputGiven = state.avail_out;
    const int status = isal_inflate(&state);
    InflateStep step;
    step.consumed = inputGiven - state.avail_in;
    step.produced = outputGiven - state.avail_out;
    if (status < 0) {
        step.status = InflateStatus::kDamaged;
    } else if (state.block_state == ISAL_BLOCK_FINISH) {
        step.status = InflateStatus::kEnd;
        // igzip reads ahead into its 64-bit bit buffer: the whole bytes
        // left there follow the stream's end, and may have come in an
        // earlier step.
        const auto readAhead = static_cast<std::size_t>(state.read_in_length / 8);
        const std::size_t fromThisStep = std::min(readAhead, step.consumed);
        step.consumed -= fromThisStep;
        step.returned = readAhead - fromThisStep;
    }
    return step;
}

}  // namespace enginelib
