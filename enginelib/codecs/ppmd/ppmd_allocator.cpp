/*
 * Manages a PPMd model's heap: text grows up from the bottom, and units are handed out from an
 * area above it. Fresh units come from a gap in that area, taken from its low end for unit blocks
 * and from its high end for contexts. Freed blocks go on one list per size class, linked through
 * their own bytes. When lists and gap fail, free neighbours are glued together, larger blocks are
 * split, or the unit area is extended down towards the text. The order of these attempts fixes
 * every offset, so changing it changes the model's layout.
 */
#include "enginelib/codecs/ppmd/ppmd_allocator.h"

#include <new>

namespace enginelib::ppmd {
namespace {

// Units in each size class: four classes each of steps 1, 2, 3, then 4.
constexpr std::array<std::uint8_t, kIndexCount> kIndexUnits = [] {
    // The counts run 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, 28 and on by fours to 128.
    std::array<std::uint8_t, kIndexCount> units{};
    int count = 0;
    for (int i = 0; i < kIndexCount; ++i) {
        count += i < 4 ? 1 : i < 8 ? 2 : i < 12 ? 3 : 4;
        units[i] = static_cast<std::uint8_t>(count);
    }
    return units;
}();

// The smallest size class holding `units` units, for 1 to 128.
constexpr std::array<std::uint8_t, 128> kUnitsIndex = [] {
    std::array<std::uint8_t, 128> index{};
    int i = 0;
    for (int units = 1; units <= 128; ++units) {
        // Classes grow by at least one unit, so one step up is always enough. A request for 5
        // units gets class 4, which holds 6.
        if (kIndexUnits[i] < units) {
            ++i;
        }
        index[units - 1] = static_cast<std::uint8_t>(i);
    }
    return index;
}();

int indexOf(int units) { return kUnitsIndex[units - 1]; }
std::uint32_t bytesOf(int units) { return static_cast<std::uint32_t>(units) * kUnitSize; }

// A free block while blocks are glued: a stamp no object in use carries,
// its length in units, and its neighbours in the list being glued.
constexpr std::uint16_t kFreeStamp = 0xFFFF;
constexpr Ref kStampAt = 0, kUnitsAt = 2, kNextAt = 4, kPrevAt = 8;
// The list head of the glue, in the unit before the heap's start.
constexpr Ref kGlueHead = 0;

}  // namespace

bool Allocator::reserve(std::uint32_t bytes) {
    m_heapStart = kUnitSize;
    // A unit beyond the end, which gluing may look at as a neighbour.
    const std::size_t total = static_cast<std::size_t>(m_heapStart) + bytes + kUnitSize;
    m_heap.reset(new (std::nothrow) std::uint8_t[total]);
    if (!m_heap) {
        return false;
    }
    std::memset(m_heap.get() + m_heapStart + bytes, 0, kUnitSize);
    m_size = bytes;
    reset();
    return true;
}

void Allocator::reset() {
    m_freeList.fill(0);
    m_text = m_heapStart;
    m_hiUnit = m_heapStart + m_size;
    // Seven eighths go to units, rounded down to whole units: a size of 960 gives 70 units (840
    // bytes) and leaves 120 bytes for text.
    const std::uint32_t unitBytes = kUnitSize * (m_size / 8 / kUnitSize * 7);
    m_loUnit = m_unitsStart = m_hiUnit - unitBytes;
    m_glueCount = 0;
}

bool Allocator::pushText(std::uint8_t byte) {
    // The byte is stored before the check, so false means that it fitted but the text area is now
    // full. Another push would write into the units.
    m_heap[m_text++] = byte;
    return m_text < m_unitsStart;
}

std::uint16_t Allocator::load16(Ref ref) const {
    std::uint16_t value;
    // Units are laid out back from the heap's end, whose offset need not be a multiple of 4, so
    // fields may be unaligned and are copied bytewise.
    std::memcpy(&value, at(ref), sizeof value);
    return value;
}
std::uint32_t Allocator::load32(Ref ref) const {
    std::uint32_t value;
    std::memcpy(&value, at(ref), sizeof value);
    return value;
}
void Allocator::store16(Ref ref, std::uint16_t value) { std::memcpy(at(ref), &value, sizeof value); }
void Allocator::store32(Ref ref, std::uint32_t value) { std::memcpy(at(ref), &value, sizeof value); }

void Allocator::insertNode(Ref block, int index) {
    // The link overwrites bytes 4 to 7 of the block, so its contents are lost once it is freed.
    // The last block freed is the first reused.
    store32(block + kNextAt, m_freeList[index]);
    m_freeList[index] = block;
}

Ref Allocator::removeNode(int index) {
    const Ref block = m_freeList[index];
    m_freeList[index] = load32(block + kNextAt);
    return block;
}

void Allocator::splitBlock(Ref block, int oldIndex, int newIndex) {
    // The old class has to be the larger one. Splitting 28 units to keep 15 leaves 13, which is no
    // class size, so the tail becomes blocks of 12 and 1.
    int rest = kIndexUnits[oldIndex] - kIndexUnits[newIndex];
    Ref tail = block + bytesOf(kIndexUnits[newIndex]);
    int index = indexOf(rest);
    if (kIndexUnits[index] != rest) {
        --index;
        insertNode(tail, index);
        tail += bytesOf(kIndexUnits[index]);
        rest -= kIndexUnits[index];
    }
    insertNode(tail, indexOf(rest));
}

void Allocator::glueFreeBlocks() {
    // The gap between the two ends of the unit area is not free to glue.
    if (m_loUnit != m_hiUnit) {
        // Clears half of any stale stamp at the gap's start, so a free block just below is not
        // joined to it. With no gap, that unit may be in use and must not be touched.
        m_heap[m_loUnit] = 0;
    }
    auto link = [this](Ref block) {  // after the head
        const Ref next = load32(kGlueHead + kNextAt);
        store32(block + kNextAt, next);
        store32(block + kPrevAt, kGlueHead);
        store32(next + kPrevAt, block);
        store32(kGlueHead + kNextAt, block);
    };
    auto unlink = [this](Ref block) {
        const Ref next = load32(block + kNextAt), prev = load32(block + kPrevAt);
        store32(prev + kNextAt, next);
        store32(next + kPrevAt, prev);
    };
    store32(kGlueHead + kNextAt, kGlueHead);
    store32(kGlueHead + kPrevAt, kGlueHead);
    // Every free block is stamped before any joining begins, as the next pass knows a free
    // neighbour only by its stamp.
    for (int i = 0; i < kIndexCount; ++i) {
        while (m_freeList[i] != 0) {
            const Ref block = removeNode(i);
            link(block);
            store16(block + kStampAt, kFreeStamp);
            store16(block + kUnitsAt, kIndexUnits[i]);
        }
    }
    for (Ref block = load32(kGlueHead + kNextAt); block != kGlueHead; block = load32(block + kNextAt)) {
        for (;;) {
            const Ref neighbour = block + bytesOf(load16(block + kUnitsAt));
            const std::uint32_t joined = std::uint32_t{load16(block + kUnitsAt)} + load16(neighbour + kUnitsAt);
            // A joined length has to fit the 16-bit units field. The zeroed unit past the heap's
            // end carries no stamp, so joining stops there.
            if (load16(neighbour + kStampAt) != kFreeStamp || joined >= 0x10000) {
                break;
            }
            unlink(neighbour);
            store16(block + kUnitsAt, static_cast<std::uint16_t>(joined));
        }
    }
    for (Ref block; (block = load32(kGlueHead + kNextAt)) != kGlueHead;) {
        // Unlinking comes first, because insertNode overwrites the link it reads.
        unlink(block);
        int units = load16(block + kUnitsAt);
        // A glued block may exceed the largest class: 301 units become two blocks of 128, then 44
        // and 1.
        for (; units > 128; units -= 128, block += bytesOf(128)) {
            insertNode(block, kIndexCount - 1);
        }
        int index = indexOf(units);
        if (kIndexUnits[index] != units) {
            const int rest = units - kIndexUnits[--index];
            // At most 3 units are left over, and classes 0 to 2 hold 1 to 3 units, so rest - 1 is
            // the class.
            insertNode(block + bytesOf(units - rest), rest - 1);
        }
        insertNode(block, index);
    }
}

Ref Allocator::allocUnitsRare(int index) {
    // Zero after reset, so the first shortage glues. Afterwards the count drops only when no
    // larger block is found either, and gluing is repeated after 255 such searches.
    if (m_glueCount == 0) {
        m_glueCount = 255;
        glueFreeBlocks();
        if (m_freeList[index] != 0) {
            return removeNode(index);
        }
    }
    int larger = index;
    do {
        if (++larger == kIndexCount) {
            --m_glueCount;
            const std::uint32_t bytes = bytesOf(kIndexUnits[index]);
            // The strict comparison leaves at least one byte between text and units, so the next
            // pushText still has room.
            if (m_unitsStart - m_text > bytes) {
                m_unitsStart -= bytes;
                return m_unitsStart;
            }
            return 0;
        }
    } while (m_freeList[larger] == 0);
    const Ref block = removeNode(larger);
    splitBlock(block, larger, index);
    return block;
}

Ref Allocator::allocUnits(int units) {
    const int index = indexOf(units);
    if (m_freeList[index] != 0) {
        return removeNode(index);
    }
    const std::uint32_t bytes = bytesOf(kIndexUnits[index]);
    // The gap is used only once the exact class is empty, and before any larger block is split.
    if (m_hiUnit - m_loUnit >= bytes) {
        const Ref block = m_loUnit;
        m_loUnit += bytes;
        return block;
    }
    return allocUnitsRare(index);
}

Ref Allocator::allocContext() {
    // Both ends move by whole units, so they meet exactly and inequality means at least one unit
    // is free.
    if (m_hiUnit != m_loUnit) {
        return m_hiUnit -= kUnitSize;
    }
    if (m_freeList[0] != 0) {
        return removeNode(0);
    }
    return allocUnitsRare(0);
}

Ref Allocator::expandUnits(Ref old, int oldUnits) {
    const int oldIndex = indexOf(oldUnits);
    // Growing from 5 to 6 units stays within one class, so the block already has the room.
    if (oldIndex == indexOf(oldUnits + 1)) {
        return old;
    }
    const Ref block = allocUnits(oldUnits + 1);
    // On failure the old block is neither freed nor changed, and the caller still owns it.
    if (block != 0) {
        std::memmove(at(block), at(old), bytesOf(oldUnits));
        insertNode(old, oldIndex);
    }
    return block;
}

Ref Allocator::shrinkUnits(Ref old, int oldUnits, int newUnits) {
    const int oldIndex = indexOf(oldUnits), newIndex = indexOf(newUnits);
    if (oldIndex == newIndex) {
        return old;
    }
    // Moving to a free block of the right class gives the old one back whole; only when there is
    // none is it cut in place. Neither way can fail.
    if (m_freeList[newIndex] != 0) {
        const Ref block = removeNode(newIndex);
        std::memmove(at(block), at(old), bytesOf(newUnits));
        insertNode(old, oldIndex);
        return block;
    }
    splitBlock(old, oldIndex, newIndex);
    return old;
}

// The count has to fall in the class the block was allocated in, or its list would hold a block of
// the wrong size.
void Allocator::freeUnits(Ref block, int units) { insertNode(block, indexOf(units)); }

}  // namespace enginelib::ppmd
