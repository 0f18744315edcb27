// The memory of a PPMd model: one heap of the size the stream names, cut
// into 12-byte units. Contexts and state tables are units, kept on free
// lists by size class; the heap's first eighth holds the text the model
// has seen. Objects are named by 32-bit offsets from the heap's base (0 is
// none), so the model's layout, and hence when it runs out of memory and
// restarts, is the same on every machine, as the streams require.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace enginelib::ppmd {

using Ref = std::uint32_t;

constexpr std::uint32_t kUnitSize = 12;
constexpr int kIndexCount = 38;

class Allocator {
public:
    // False when the heap cannot be had.
    bool reserve(std::uint32_t bytes);
    // Forgets every object: an empty text area and empty unit area.
    void reset();

    std::uint8_t* at(Ref ref) { return m_heap.get() + ref; }
    const std::uint8_t* at(Ref ref) const { return m_heap.get() + ref; }

    // Each answers 0 when the heap is full.
    Ref allocUnits(int units);
    Ref allocContext();
    Ref expandUnits(Ref old, int oldUnits);
    Ref shrinkUnits(Ref old, int oldUnits, int newUnits);
    void freeUnits(Ref block, int units);

    // The text area: where the next byte seen goes, and its end.
    Ref text() const { return m_text; }
    bool pushText(std::uint8_t byte);
    void dropLastText() { --m_text; }
    Ref unitsStart() const { return m_unitsStart; }

private:
    Ref allocUnitsRare(int index);
    void insertNode(Ref block, int index);
    Ref removeNode(int index);
    void splitBlock(Ref block, int oldIndex, int newIndex);
    void glueFreeBlocks();

    std::uint16_t load16(Ref ref) const;
    std::uint32_t load32(Ref ref) const;
    void store16(Ref ref, std::uint16_t value);
    void store32(Ref ref, std::uint32_t value);

    std::unique_ptr<std::uint8_t[]> m_heap;
    std::uint32_t m_size = 0;
    Ref m_heapStart = 0;
    Ref m_text = 0;
    Ref m_unitsStart = 0;
    Ref m_loUnit = 0;
    Ref m_hiUnit = 0;
    int m_glueCount = 0;
    std::array<Ref, kIndexCount> m_freeList{};
};

}  // namespace enginelib::ppmd
