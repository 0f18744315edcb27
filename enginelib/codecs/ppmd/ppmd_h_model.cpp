/*
 * Maintains the statistics behind each coded symbol: contexts and their state tables lie in one
 * allocator, are reached by Ref, and a Ref of 0 means none. A coding step takes its odds from
 * binaryEstimate or escapeEstimate and leaves the chosen state in m_foundState, with m_orderFall
 * counting how far it fell to shorter contexts. update1 and update2 then raise that state's
 * frequency, and updateModel links the context for the next symbol and adds the symbol to the
 * longer contexts that lacked it. When an allocation fails midway the tables are half changed, so
 * the whole model is restarted.
 */
#include "enginelib/codecs/ppmd/ppmd_h_model.h"

#include <algorithm>
#include <cstring>

namespace enginelib::ppmd {
namespace {

constexpr int kPeriodBits = 7;

}  // namespace

// Escape estimate classes by the count of symbols not yet excluded: one
// each for 1 and 2, then classes one longer each time.
const std::array<std::uint8_t, 256> kNs2Index = [] {
    // Indexed by the count less one. Entry 3 is class 3, entries 4 and 5 are class 4, entries 6 to
    // 8 class 5, and so on up to class 24, the last row of m_see.
    std::array<std::uint8_t, 256> table{};
    int i = 0;
    for (; i < 3; ++i) {
        table[i] = static_cast<std::uint8_t>(i);
    }
    for (int m = i, k = 1, step = 1; i < 256; ++i) {
        table[i] = static_cast<std::uint8_t>(m);
        if (--k == 0) {
            k = ++step;
            ++m;
        }
    }
    return table;
}();

// Binary estimate classes by the suffix's symbol count: 1, 2, 3 to 11, more.
const std::array<std::uint8_t, 256> kNs2BsIndex = [] {
    // Also indexed by the count less one. The values are even because bit 0 of the column in
    // binaryEstimate holds m_prevSuccess.
    std::array<std::uint8_t, 256> table{};
    table[0] = 0;
    table[1] = 2;
    std::fill(table.begin() + 2, table.begin() + 11, 4);
    std::fill(table.begin() + 11, table.end(), 6);
    return table;
}();

// Whether a symbol lies in the upper three quarters of the byte values.
const std::array<std::uint8_t, 256> kHb2Flag = [] {
    std::array<std::uint8_t, 256> table{};
    std::fill(table.begin() + 0x40, table.end(), 0x08);
    return table;
}();

// summ holds the estimate scaled by 2^shift: init(10) gives shift 3 and summ 80, so mean() first
// returns 10.
void ModelH::See::init(int value) {
    shift = kPeriodBits - 4;
    summ = static_cast<std::uint16_t>(value << shift);
    count = 4;
}

// Taking the mean also removes it from summ (80 becomes 70); codeSymbol2 adds the total back only
// on an escape, so the estimate sinks while symbols are found. The result is at least 1, because
// an escape of frequency 0 could not be coded.
std::uint32_t ModelH::See::mean() {
    const std::uint32_t value = summ >> shift;
    summ = static_cast<std::uint16_t>(summ - value);
    return value + (value == 0);
}

// Doubling summ while shift grows by one leaves the mean as it was but makes it adapt more slowly.
// The waits are 4, 24, 48, 96 and 192 calls, after which shift is 7 and stays there.
void ModelH::See::update() {
    if (shift < kPeriodBits && --count == 0) {
        summ = static_cast<std::uint16_t>(summ * 2);
        count = static_cast<std::uint8_t>(3 << shift++);
    }
}

// Going through memcpy makes any alignment valid, which 6-byte states need for their 4-byte
// successors.
std::uint16_t ModelH::load16(Ref ref) const {
    std::uint16_t value;
    std::memcpy(&value, m_memory.at(ref), sizeof value);
    return value;
}
std::uint32_t ModelH::load32(Ref ref) const {
    std::uint32_t value;
    std::memcpy(&value, m_memory.at(ref), sizeof value);
    return value;
}
void ModelH::store16(Ref ref, std::uint16_t value) { std::memcpy(m_memory.at(ref), &value, sizeof value); }
void ModelH::store32(Ref ref, std::uint32_t value) { std::memcpy(m_memory.at(ref), &value, sizeof value); }

void ModelH::storeState(Ref s, const State& state) {
    *m_memory.at(s) = state.symbol;
    *m_memory.at(s + 1) = state.freq;
    setSuccessor(s, state.successor);
}

void ModelH::swapStates(Ref a, Ref b) {
    std::uint8_t temp[kStateSize];
    std::memcpy(temp, m_memory.at(a), kStateSize);
    std::memcpy(m_memory.at(a), m_memory.at(b), kStateSize);
    std::memcpy(m_memory.at(b), temp, kStateSize);
}

bool ModelH::start(int maxOrder, std::uint32_t memory) {
    if (!m_memory.reserve(memory)) {
        return false;
    }
    m_maxOrder = std::clamp(maxOrder, 2, kMaxModelOrder);
    // With shift already at its limit, update() leaves this entry alone.
    m_dummySee.shift = kPeriodBits;
    m_dummySee.summ = 0;
    m_dummySee.count = 64;
    restart();
    return true;
}

// Also serves to recover from full memory, so it must set everything that coding reads and drop
// every old Ref.
void ModelH::restart() {
    m_charMask.fill(0);
    m_escCount = 1;
    m_memory.reset();
    // A negative start means that many successes are needed before the run length reaches zero:
    // order 8 gives -9.
    m_initRL = -std::min(m_maxOrder, 12) - 1;
    const Ref root = m_memory.allocContext();
    m_minContext = m_maxContext = root;
    store32(root + 8, 0);
    m_orderFall = m_maxOrder;
    setNumStats(root, 256);
    // 256 symbols of frequency 1, and 1 for the escape.
    setSummFreq(root, 257);
    // A unit holds two 6-byte states, so 256 states take 128 units.
    const Ref table = m_memory.allocUnits(256 / 2);
    setStats(root, table);
    // Must name a real state, since an escape from the first context reads its symbol for
    // m_hiBitsFlag.
    m_foundState = table;
    for (int i = 0; i < 256; ++i) {
        storeState(table + i * kStateSize, {static_cast<std::uint8_t>(i), 1, 0});
    }
    m_runLength = m_initRL;
    m_prevSuccess = 0;
    static constexpr std::array<std::uint16_t, 8> kInitBinEsc{0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                               0x64A1, 0x5ABC, 0x6632, 0x6051};
    for (int i = 0; i < 128; ++i) {
        for (int k = 0; k < 8; ++k) {
            for (int m = 0; m < 64; m += 8) {
                // The row is the frequency less one, so a more frequent symbol starts nearer to
                // certainty: for k = 0, row 0 gets 16384 - 15581 / 2 = 8594 and row 127 gets
                // 16264. The columns that differ only in their upper three bits start equal.
                m_binSumm[i][k + m] = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
            }
        }
    }
    for (int i = 0; i < 25; ++i) {
        for (See& see : m_see[i]) {
            see.init(5 * i + 10);
        }
    }
}

// A symbol is masked when its entry equals m_escCount. Once that 8-bit stamp wraps to 0, old
// entries could match again, so all are wiped and counting resumes at 1.
void ModelH::clearMask() {
    m_escCount = 1;
    m_charMask.fill(0);
}

// Returns a reference so that codeBinSymbol can adjust the estimate in place. The context must
// have a suffix, whose symbol count is read here.
std::uint16_t& ModelH::binaryEstimate(Ref state) {
    const int row = (static_cast<int>(freq(state)) - 1) & 127;
    // The terms occupy separate bits: 1 for the last success, 2 and 4 for the suffix class, 8 and
    // 16 for the high-symbol flags, and 32 for the sign bit of the run length. The sum therefore
    // stays within 64 columns.
    const int column = m_prevSuccess + kNs2BsIndex[numStats(suffix(m_minContext)) - 1] + m_hiBitsFlag +
                       2 * kHb2Flag[symbol(state)] + ((m_runLength >> 26) & 0x20);
    return m_binSumm[row][column];
}

ModelH::See& ModelH::escapeEstimate(int unmasked, std::uint32_t& escapeFreq) {
    const Ref context = m_minContext;
    const int count = numStats(context);
    // The root starts with 256 symbols and no suffix, so this case must leave before the suffix is
    // read below.
    if (count == 256) {
        escapeFreq = 1;
        return m_dummySee;
    }
    // Three yes-or-no bits and a flag of 0 or 8 make 16 columns. With 5 symbols of which 2 are
    // masked, a suffix of 9 and a sum of 40, the tests 3 < 4 and 40 < 55 hold and 2 > 3 does not,
    // giving 3 plus the flag.
    const int column = (unmasked < numStats(suffix(context)) - count) +
                       2 * (summFreq(context) < 11u * static_cast<std::uint32_t>(count)) +
                       4 * (m_numMasked > unmasked) + m_hiBitsFlag;
    See& see = m_see[kNs2Index[(unmasked - 1) & 255]][column];
    escapeFreq = see.mean();
    return see;
}

// The state must not be the first of its table, as the one before it is read; codeSymbol1 handles
// the first itself.
void ModelH::update1(Ref state) {
    setFreq(state, freq(state) + 4);
    setSummFreq(m_minContext, summFreq(m_minContext) + 4);
    m_foundState = state;
    if (freq(state) > freq(state - kStateSize)) {
        swapStates(state, state - kStateSize);
        m_foundState = state - kStateSize;
        // Without a swap the frequency is no higher than its neighbour's, so the limit is tested
        // only here.
        if (freq(m_foundState) > kMaxFreq) {
            rescale();
        }
    }
}

void ModelH::update2(Ref state) {
    m_foundState = state;
    setFreq(state, freq(state) + 4);
    setSummFreq(m_minContext, summFreq(m_minContext) + 4);
    if (freq(state) > kMaxFreq) {
        rescale();
    }
    // A new stamp unmasks every symbol at once, without touching m_charMask.
    ++m_escCount;
    m_runLength = m_initRL;
}

// Halves the frequencies of m_minContext, keeps the table sorted, and drops symbols that reach
// zero. It may move the table or fold it into the context, so callers must use m_foundState
// afterwards and not a Ref they held before.
void ModelH::rescale() {
    const Ref context = m_minContext;
    const Ref table = stats(context);
    const int oldCount = numStats(context);
    // The symbol just seen moves to the front.
    for (Ref s = m_foundState; s != table; s -= kStateSize) {
        swapStates(s, s - kStateSize);
    }
    setFreq(table, freq(table) + 4);
    setSummFreq(context, summFreq(context) + 4);
    // Once the loop has subtracted the other frequencies too, what remains is the escape's share
    // of the sum.
    int escapeFreq = static_cast<int>(summFreq(context)) - static_cast<int>(freq(table));
    // Rounding up keeps a frequency of 1 alive; with m_orderFall at 0 it becomes 0 and the symbol
    // is removed.
    const std::uint32_t adder = m_orderFall != 0;
    setFreq(table, (freq(table) + adder) >> 1);
    std::uint32_t sum = freq(table);
    Ref s = table;
    for (int i = 1; i < oldCount; ++i) {
        s += kStateSize;
        escapeFreq -= static_cast<int>(freq(s));
        setFreq(s, (freq(s) + adder) >> 1);
        sum += freq(s);
        if (freq(s) > freq(s - kStateSize)) {
            // An insertion step: larger states stay ahead, so zeros gather at the end.
            const State moving = loadState(s);
            Ref place = s;
            do {
                std::memcpy(m_memory.at(place), m_memory.at(place - kStateSize), kStateSize);
                place -= kStateSize;
            } while (place != table && moving.freq > freq(place - kStateSize));
            storeState(place, moving);
        }
    }
    int count = oldCount;
    if (freq(s) == 0) {
        int zeros = 0;
        do {
            ++zeros;
            s -= kStateSize;
        } while (freq(s) == 0);
        // Each dropped symbol had frequency 1, which passes to the escape.
        escapeFreq += zeros;
        count -= zeros;
        setNumStats(context, count);
        if (count == 1) {
            // Copied out before its table is freed. Frequency and escape are halved together until
            // the escape is at most 1: 60 and 5 become 30 and 2, then 15 and 1.
            State only = loadState(table);
            do {
                only.freq = static_cast<std::uint8_t>(only.freq - (only.freq >> 1));
                escapeFreq >>= 1;
            } while (escapeFreq > 1);
            m_memory.freeUnits(table, (oldCount + 1) >> 1);
            storeState(oneState(context), only);
            m_foundState = oneState(context);
            return;
        }
    }
    // Halves the escape rounding up, so 5 becomes 3.
    escapeFreq -= escapeFreq >> 1;
    setSummFreq(context, sum + static_cast<std::uint32_t>(escapeFreq));
    const int oldUnits = (oldCount + 1) >> 1, newUnits = (count + 1) >> 1;
    if (oldUnits != newUnits) {
        setStats(context, m_memory.shrinkUnits(table, oldUnits, newUnits));
    }
    m_foundState = stats(context);
}

// Needs a context with a table. It does not report a missing value: the last state comes back
// instead, so callers must know the symbol is there.
Ref ModelH::findState(Ref context, std::uint8_t value) const {
    Ref s = stats(context);
    const Ref last = s + static_cast<Ref>(numStats(context) - 1) * kStateSize;
    while (symbol(s) != value && s < last) {
        s += kStateSize;
    }
    return s;
}

// Turns a successor that is still a text position into real contexts. It gathers the states along
// the suffixes that share this position, then gives each a one-symbol context. With `skip` the
// found state is left for the caller to link; `suffixState` is the state already located in the
// suffix, or 0. Returns 0 on failure.
Ref ModelH::createSuccessors(bool skip, Ref suffixState) {
    Ref context = m_minContext;
    const Ref upBranch = successor(m_foundState);
    const std::uint8_t foundSymbol = symbol(m_foundState);
    std::array<Ref, kMaxModelOrder + 1> chain;
    int depth = 0;
    bool walk = true;
    if (!skip) {
        chain[depth++] = m_foundState;
        walk = suffix(context) != 0;
    }
    if (walk) {
        Ref s = suffixState;
        do {
            context = suffix(context);
            if (s == 0) {
                s = numStats(context) != 1 ? findState(context, foundSymbol) : oneState(context);
            }
            // A different successor is a context that already exists, and the new ones hang from
            // it.
            if (successor(s) != upBranch) {
                context = successor(s);
                break;
            }
            if (depth == static_cast<int>(chain.size())) {
                return 0;
            }
            chain[depth++] = s;
            s = 0;
        } while (suffix(context) != 0);
    }
    if (depth == 0) {
        return context;
    }
    // The new contexts all start with the symbol that followed in the text.
    State up{*m_memory.at(upBranch), 0, upBranch + 1};
    if (numStats(context) != 1) {
        const Ref s = findState(context, up.symbol);
        // Scales the symbol's frequency in the existing context down to a starting value.
        // Frequency 5, sum 20 and 6 symbols give cf 4 and s0 10; 8 <= 10 and 20 > 10, so it starts
        // at 2.
        const std::uint32_t cf = freq(s) - 1;
        const std::uint32_t s0 = summFreq(context) - numStats(context) - cf;
        std::uint32_t f;
        if (2 * cf <= s0) {
            f = 5 * cf > s0;
        } else {
            f = (2 * cf + 3 * s0 - 1) / std::max<std::uint32_t>(2 * s0, 1);
        }
        up.freq = static_cast<std::uint8_t>(1 + f);
    } else {
        up.freq = static_cast<std::uint8_t>(freq(oneState(context)));
    }
    do {
        // Built from the shortest up, as each child needs the previous one for its suffix.
        const Ref child = m_memory.allocContext();
        if (child == 0) {
            return 0;
        }
        setNumStats(child, 1);
        storeState(oneState(child), up);
        store32(child + 8, context);
        setSuccessor(chain[--depth], child);
        context = child;
    } while (depth != 0);
    return context;
}

void ModelH::updateModel() {
    if (!tryUpdateModel()) {
        // The memory is full: the model starts over.
        restart();
        // Makes step() clear the mask and set the stamp back to 1.
        m_escCount = 0;
    }
}

bool ModelH::tryUpdateModel() {
    // A copy, because linking changes the stored successor while the old one is still needed
    // below.
    const State fs = loadState(m_foundState);
    Ref suffixState = 0;
    // The symbol gains in the next shorter context too.
    if (fs.freq < kMaxFreq / 4 && suffix(m_minContext) != 0) {
        const Ref context = suffix(m_minContext);
        if (numStats(context) != 1) {
            Ref s = stats(context);
            if (symbol(s) != fs.symbol) {
                s = findState(context, fs.symbol);
                // The first state did not match, so there is one before it. A tie is swapped as
                // well, since the gain of 2 would put this state ahead.
                if (freq(s) >= freq(s - kStateSize)) {
                    swapStates(s, s - kStateSize);
                    s -= kStateSize;
                }
            }
            if (freq(s) < kMaxFreq - 9) {
                setFreq(s, freq(s) + 2);
                setSummFreq(context, summFreq(context) + 2);
            }
            suffixState = s;
        } else {
            suffixState = oneState(context);
            setFreq(suffixState, freq(suffixState) + (freq(suffixState) < 32));
        }
    }
    // The symbol was found at full order with its successor still in the text, so no longer
    // context needs it and no text is added.
    if (m_orderFall == 0) {
        const Ref next = createSuccessors(true, suffixState);
        if (next == 0) {
            return false;
        }
        setSuccessor(m_foundState, next);
        m_minContext = m_maxContext = next;
        return true;
    }
    if (!m_memory.pushText(fs.symbol)) {
        return false;
    }
    Ref newSuccessor = m_memory.text();
    Ref foundSuccessor = fs.successor;
    if (foundSuccessor != 0) {
        // Refs up to text() are raw text positions and those above are contexts; step() makes the
        // same test.
        if (foundSuccessor <= m_memory.text()) {
            foundSuccessor = createSuccessors(false, suffixState);
            if (foundSuccessor == 0) {
                return false;
            }
        }
        if (--m_orderFall == 0) {
            // Full order is reached again, so the longer contexts can point straight at the
            // context, and the byte just pushed is not needed for them.
            newSuccessor = foundSuccessor;
            if (m_maxContext != m_minContext) {
                m_memory.dropLastText();
            }
        }
    } else {
        setSuccessor(m_foundState, newSuccessor);
        foundSuccessor = m_minContext;
    }
    // The symbol joins every longer context that escaped to find it.
    const std::uint32_t count = numStats(m_minContext);
    const std::uint32_t s0 = summFreq(m_minContext) - count - (fs.freq - 1u);
    for (Ref context = m_maxContext; context != m_minContext; context = suffix(context)) {
        std::uint32_t n = numStats(context);
        if (n != 1) {
            // An even count fills its units exactly, so the next state needs another one.
            if ((n & 1) == 0) {
                const Ref table = m_memory.expandUnits(stats(context), static_cast<int>(n >> 1));
                if (table == 0) {
                    return false;
                }
                setStats(context, table);
            }
            const std::uint32_t sum = summFreq(context);
            // A context much smaller than the one that knew the symbol gets a larger escape: n =
            // 2, count = 9 and sum = 10 add 1 + 2.
            setSummFreq(context, sum + (2 * n < count) + 2 * ((4 * n <= count) & (sum <= 8 * n)));
        } else {
            const Ref table = m_memory.allocUnits(1);
            if (table == 0) {
                return false;
            }
            // Must be read before setStats and setSummFreq, which overwrite the inline state.
            State only = loadState(oneState(context));
            only.freq = static_cast<std::uint8_t>(only.freq < kMaxFreq / 4 - 1 ? only.freq * 2 : kMaxFreq - 4);
            storeState(table, only);
            setStats(context, table);
            setSummFreq(context, only.freq + static_cast<std::uint32_t>(m_initEsc) + (count > 3));
        }
        // Weighs the symbol's share in the shorter context against this context's sum. Frequency
        // 3, sum 10 and s0 20 give cf 96 and sf 30, so the new state gets 2 and the sum grows by
        // 3; frequency 10 gives 320, hence 5 for both.
        std::uint32_t cf = 2 * fs.freq * (summFreq(context) + 6);
        const std::uint32_t sf = s0 + summFreq(context);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            setSummFreq(context, summFreq(context) + 3);
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            setSummFreq(context, summFreq(context) + cf);
        }
        storeState(stats(context) + n * kStateSize, {fs.symbol, static_cast<std::uint8_t>(cf), newSuccessor});
        setNumStats(context, static_cast<int>(n + 1));
    }
    m_maxContext = m_minContext = foundSuccessor;
    return true;
}

}  // namespace enginelib::ppmd
