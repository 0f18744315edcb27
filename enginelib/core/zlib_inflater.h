// Raw deflate through zlib: the inflater every build has.
#pragma once

#include <zlib.h>

#include "enginelib/core/inflater.h"

namespace enginelib {

// Keeps one z_stream and a checksum across calls, the latter handed out by crc() as 32 bits.
// Copying is deleted because zlib's internal state points back at the z_stream it was set up with.
class ZlibInflater final : public Inflater {
public:
    ZlibInflater();
    ~ZlibInflater() override;
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;

    void restart() override;
    UInt32 crc() const override { return static_cast<UInt32>(m_crc); }

private:
    InflateStep decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) override;

    z_stream m_stream{};
    uLong m_crc = 0;
};

}  // namespace enginelib
