/*
 * Produces PPMd test data by running the engine's own model with an encoder in the decoder's
 * place. For each byte ppmdEncode names the symbol and steps the model, which narrows the range
 * through the encoder's calls; the end marker follows, then flush. pmdFile puts a header in front
 * whose order and memory match the model's.
 */
#include "tests/cpp/engine/ppmd_encoder.h"

#include <memory>
#include <stdexcept>

#include "enginelib/codecs/ppmd/ppmd_h_model.h"

namespace test_support {
namespace {

// The encoder side of the model's coder interface: picks the states of the
// symbol it is given, and writes each choice to the range.
class CarrylessRangeEncoder {
public:
    explicit CarrylessRangeEncoder(std::vector<std::uint8_t>& out) : m_out(out) {}

    void setSymbol(int symbol) { m_symbol = symbol; }

    // Clears the shift so that take divides by the total; a shift left from beginShift would
    // otherwise stay in force.
    void begin(std::uint32_t total) {
        m_total = total;
        m_shift = 0;
    }
    void beginShift(int bits) { m_shift = bits; }
    bool picks(std::uint32_t, std::uint32_t, int symbol) const { return symbol == m_symbol; }
    void take(std::uint32_t low, std::uint32_t high) {
        if (m_shift != 0) {
            m_range >>= m_shift;
        } else {
            m_range /= m_total;
        }
        m_low += low * m_range;
        m_range *= high - low;
        for (;;) {
            // Once low and low + range agree in the top byte, that byte is settled and goes out.
            if ((m_low ^ (m_low + m_range)) >= kTop) {
                if (m_range >= kBottom) {
                    break;
                }
                // The top bytes still differ but the range is too small to go on. Cutting it at
                // the next multiple of 32768 avoids a carry into bytes already written: low
                // 0x12FFF000 with range 0x2000 gets range 0x1000, and 0x12 goes out.
                m_range = (0u - m_low) & (kBottom - 1);
            }
            m_out.push_back(static_cast<std::uint8_t>(m_low >> 24));
            m_range <<= 8;
            m_low <<= 8;
        }
    }
    // Writes all 32 bits of low, high byte first, so the last choices can be decoded.
    void flush() {
        for (int i = 0; i < 4; ++i) {
            m_out.push_back(static_cast<std::uint8_t>(m_low >> 24));
            m_low <<= 8;
        }
    }

private:
    static constexpr std::uint32_t kTop = 1u << 24;
    static constexpr std::uint32_t kBottom = 1u << 15;

    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_low = 0;
    std::uint32_t m_range = 0xFFFFFFFF;
    std::uint32_t m_total = 1;
    int m_shift = 0;
    int m_symbol = 0;
};

void putLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

std::vector<std::uint8_t> ppmdEncode(const std::vector<std::uint8_t>& input, int order, int memoryMiB) {
    auto model = std::make_unique<enginelib::ppmd::ModelH>();
    if (!model->start(order, static_cast<std::uint32_t>(memoryMiB) << 20)) {
        throw std::runtime_error("no memory for the PPMd model");
    }
    std::vector<std::uint8_t> out;
    CarrylessRangeEncoder encoder(out);
    for (const std::uint8_t byte : input) {
        encoder.setSymbol(byte);
        if (model->step(encoder) != byte) {
            throw std::logic_error("the model did not code the symbol given");
        }
    }
    encoder.setSymbol(enginelib::ppmd::kEndOfStream);
    if (model->step(encoder) != enginelib::ppmd::kEndOfStream) {
        throw std::logic_error("the model did not code the end marker");
    }
    encoder.flush();
    return out;
}

std::vector<std::uint8_t> pmdHeader(const PmdHeader& header) {
    std::vector<std::uint8_t> out;
    putLe(out, 0x84ACAF8F, 4);
    putLe(out, header.attributes, 4);
    // Order 1 to 16 takes bits 0 to 3, memory 1 to 256 MiB bits 4 to 11, the variant the bits
    // above. The defaults 6, 16 and 'H' give 5 | 0xF0 | 0x7000 = 0x70F5.
    putLe(out, static_cast<std::uint32_t>((header.order - 1) | ((header.memoryMiB - 1) << 4) | ((header.variant - 'A') << 12)), 2);
    putLe(out, static_cast<std::uint32_t>(header.name.size()), 2);
    putLe(out, header.dosTime, 2);
    putLe(out, header.dosDate, 2);
    out.insert(out.end(), header.name.begin(), header.name.end());
    return out;
}

std::vector<std::uint8_t> pmdFile(const std::vector<std::uint8_t>& input, const PmdHeader& header) {
    std::vector<std::uint8_t> out = pmdHeader(header);
    const std::vector<std::uint8_t> data = ppmdEncode(input, header.order, header.memoryMiB);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace test_support
