// Raw deflate through ISA-L's igzip, which also computes the output's
// CRC-32 as it decodes. Built only where ISA-L is found.
#pragma once

#include <memory>

#include "enginelib/core/inflater.h"

struct inflate_state;

namespace enginelib {

class IsalInflater final : public Inflater {
public:
    IsalInflater();
    ~IsalInflater() override;
    IsalInflater(const IsalInflater&) = delete;
    IsalInflater& operator=(const IsalInflater&) = delete;

    void restart() override;
    UInt32 crc() const override;

private:
    InflateStep decode(const Byte* input, std::size_t inputSize, Byte* output, std::size_t outputSize) override;

    // Its tables and window take about 40 KB: on the heap, not the stack.
    std::unique_ptr<inflate_state> m_state;
};

}  // namespace enginelib
