// The context model of PPMd variant H: contexts of up to the stream's
// order, each listing the symbols seen after it with their frequencies;
// contexts with one symbol are coded by adaptive binary estimates, escapes
// from the others by secondary estimation (SEE). The model is the same for
// decoding and encoding: step() codes one symbol through a coder, which
// either reads the choice from a range decoder or makes it for a symbol
// and writes it to a range encoder. A coder offers:
//   begin(total)            a choice among frequencies summing to `total`
//   beginShift(bits)        a choice among 2^bits
//   picks(low, high, sym)   whether the choice is the symbol `sym`, whose
//                           frequencies span [low, high)
//   take(low, high)         the choice made: [low, high)
#pragma once

#include <array>
#include <cstdint>

#include "enginelib/codecs/ppmd/ppmd_allocator.h"

namespace enginelib::ppmd {

constexpr int kMaxModelOrder = 64;
constexpr int kEndOfStream = -1;

class ModelH {
public:
    // Starts an empty model of order `maxOrder` (2 to 64) over `memory`
    // bytes. False when the memory cannot be had.
    bool start(int maxOrder, std::uint32_t memory);

    // Codes one symbol: its value, or kEndOfStream once the stream's end
    // marker (an escape past the shortest context) has been coded.
    template <class Coder>
    int step(Coder& coder);

private:
    struct State {
        std::uint8_t symbol;
        std::uint8_t freq;
        Ref successor;
    };
    // Secondary escape estimation for one class of contexts.
    struct See {
        std::uint16_t summ;
        std::uint8_t shift;
        std::uint8_t count;
        void init(int value);
        std::uint32_t mean();
        void update();
    };

    template <class Coder>
    void codeSymbol1(Coder& coder);
    template <class Coder>
    void codeBinSymbol(Coder& coder);
    template <class Coder>
    void codeSymbol2(Coder& coder);

    void restart();
    void clearMask();
    void found(Ref state);
    void update1(Ref state);
    void update2(Ref state);
    void rescale();
    void updateModel();
    bool tryUpdateModel();
    Ref createSuccessors(bool skip, Ref suffixState);
    std::uint16_t& binaryEstimate(Ref state);
    See& escapeEstimate(int unmasked, std::uint32_t& escapeFreq);
    Ref findState(Ref context, std::uint8_t symbol) const;

    // Fields of a context (12 bytes): symbol count, frequency sum (with
    // the escape's), state table, suffix. A context of one symbol keeps
    // its state in place of the sum and the table.
    int numStats(Ref c) const { return load16(c); }
    void setNumStats(Ref c, int n) { store16(c, static_cast<std::uint16_t>(n)); }
    std::uint32_t summFreq(Ref c) const { return load16(c + 2); }
    void setSummFreq(Ref c, std::uint32_t f) { store16(c + 2, static_cast<std::uint16_t>(f)); }
    Ref stats(Ref c) const { return load32(c + 4); }
    void setStats(Ref c, Ref s) { store32(c + 4, s); }
    Ref suffix(Ref c) const { return load32(c + 8); }
    static Ref oneState(Ref c) { return c + 2; }

    // Fields of a state (6 bytes): symbol, frequency, successor.
    static constexpr Ref kStateSize = 6;
    std::uint8_t symbol(Ref s) const { return *m_memory.at(s); }
    std::uint32_t freq(Ref s) const { return *m_memory.at(s + 1); }
    void setFreq(Ref s, std::uint32_t f) { *m_memory.at(s + 1) = static_cast<std::uint8_t>(f); }
    Ref successor(Ref s) const { return load32(s + 2); }
    void setSuccessor(Ref s, Ref c) { store32(s + 2, c); }
    State loadState(Ref s) const { return {symbol(s), static_cast<std::uint8_t>(freq(s)), successor(s)}; }
    void storeState(Ref s, const State& state);
    void swapStates(Ref a, Ref b);

    std::uint16_t load16(Ref ref) const;
    std::uint32_t load32(Ref ref) const;
    void store16(Ref ref, std::uint16_t value);
    void store32(Ref ref, std::uint32_t value);

    Allocator m_memory;
    int m_maxOrder = 0;
    Ref m_minContext = 0;
    Ref m_maxContext = 0;
    Ref m_foundState = 0;
    int m_orderFall = 0;
    int m_initEsc = 0;
    std::int32_t m_runLength = 0;
    std::int32_t m_initRL = 0;
    int m_numMasked = 0;
    std::uint8_t m_escCount = 0;
    std::uint8_t m_prevSuccess = 0;
    std::uint8_t m_hiBitsFlag = 0;
    std::array<std::uint8_t, 256> m_charMask{};
    std::array<std::array<std::uint16_t, 64>, 128> m_binSumm{};
    std::array<std::array<See, 16>, 25> m_see{};
    See m_dummySee{};
};

// Tables of the model.
extern const std::array<std::uint8_t, 256> kNs2Index;
extern const std::array<std::uint8_t, 256> kNs2BsIndex;
extern const std::array<std::uint8_t, 256> kHb2Flag;

constexpr std::uint32_t kMaxFreq = 124;
constexpr int kTotalBits = 14;
constexpr std::uint32_t kBinScale = 1u << kTotalBits;

template <class Coder>
int ModelH::step(Coder& coder) {
    if (numStats(m_minContext) != 1) {
        codeSymbol1(coder);
    } else {
        codeBinSymbol(coder);
    }
    while (m_foundState == 0) {
        do {
            ++m_orderFall;
            m_minContext = suffix(m_minContext);
            if (m_minContext == 0) {
                return kEndOfStream;
            }
        } while (numStats(m_minContext) == m_numMasked);
        codeSymbol2(coder);
    }
    const std::uint8_t value = symbol(m_foundState);
    if (m_orderFall == 0 && successor(m_foundState) > m_memory.text()) {
        m_minContext = m_maxContext = successor(m_foundState);
    } else {
        updateModel();
        if (m_escCount == 0) {
            clearMask();
        }
    }
    return value;
}

template <class Coder>
void ModelH::codeSymbol1(Coder& coder) {
    const Ref context = m_minContext;
    const std::uint32_t scale = summFreq(context);
    Ref state = stats(context);
    std::uint32_t high = freq(state);
    coder.begin(scale);
    if (coder.picks(0, high, symbol(state))) {
        coder.take(0, high);
        m_prevSuccess = 2 * high > scale;
        m_runLength += m_prevSuccess;
        setFreq(state, high + 4);
        setSummFreq(context, scale + 4);
        m_foundState = state;
        if (high + 4 > kMaxFreq) {
            rescale();
        }
        return;
    }
    m_prevSuccess = 0;
    const int count = numStats(context);
    for (int i = 1; i < count; ++i) {
        state += kStateSize;
        const std::uint32_t low = high;
        high += freq(state);
        if (coder.picks(low, high, symbol(state))) {
            coder.take(low, high);
            update1(state);
            return;
        }
    }
    coder.take(high, scale);
    m_hiBitsFlag = kHb2Flag[symbol(m_foundState)];
    for (Ref s = stats(context); s <= state; s += kStateSize) {
        m_charMask[symbol(s)] = m_escCount;
    }
    m_numMasked = count;
    m_foundState = 0;
}

template <class Coder>
void ModelH::codeBinSymbol(Coder& coder) {
    const Ref state = oneState(m_minContext);
    m_hiBitsFlag = kHb2Flag[symbol(m_foundState)];
    std::uint16_t& estimate = binaryEstimate(state);
    const std::uint32_t mean = (estimate + 32u) >> 7;
    coder.beginShift(kTotalBits);
    if (coder.picks(0, estimate, symbol(state))) {
        coder.take(0, estimate);
        const std::uint32_t f = freq(state);
        setFreq(state, f + (f < 128));
        estimate = static_cast<std::uint16_t>(estimate + 128 - mean);
        m_foundState = state;
        m_prevSuccess = 1;
        ++m_runLength;
    } else {
        static constexpr std::array<std::uint8_t, 16> kExpEscape{25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
        coder.take(estimate, kBinScale);
        estimate = static_cast<std::uint16_t>(estimate - mean);
        m_initEsc = kExpEscape[estimate >> 10];
        m_numMasked = 1;
        m_charMask[symbol(state)] = m_escCount;
        m_prevSuccess = 0;
        m_foundState = 0;
    }
}

template <class Coder>
void ModelH::codeSymbol2(Coder& coder) {
    const Ref context = m_minContext;
    const int unmasked = numStats(context) - m_numMasked;
    std::uint32_t escapeFreq = 0;
    See& see = escapeEstimate(unmasked, escapeFreq);
    std::array<Ref, 256> candidates;
    std::uint32_t sum = 0;
    Ref state = stats(context);
    const Ref end = state + static_cast<Ref>(numStats(context)) * kStateSize;
    int n = 0;
    for (; state < end && n < unmasked; state += kStateSize) {
        if (m_charMask[symbol(state)] != m_escCount) {
            candidates[n++] = state;
            sum += freq(state);
        }
    }
    const std::uint32_t total = sum + escapeFreq;
    coder.begin(total);
    std::uint32_t low = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t high = low + freq(candidates[i]);
        if (coder.picks(low, high, symbol(candidates[i]))) {
            coder.take(low, high);
            see.update();
            update2(candidates[i]);
            return;
        }
        low = high;
    }
    coder.take(sum, total);
    for (int i = 0; i < n; ++i) {
        m_charMask[symbol(candidates[i])] = m_escCount;
    }
    see.summ = static_cast<std::uint16_t>(see.summ + total);
    m_numMasked = numStats(context);
}

}  // namespace enginelib::ppmd
