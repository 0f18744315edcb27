// The engine's tagged property value, owning its string.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace arc {

// Adds no data and no virtual operations to PROPVARIANT, so its address is
// handed to the engine wherever the engine reads or writes a PROPVARIANT.
struct BitPropVariant : public PROPVARIANT {
    BitPropVariant();
    explicit BitPropVariant(bool value);
    // Embedded zero characters are kept.
    explicit BitPropVariant(const std::u16string& value);
    // Without this a string literal would silently pick the bool constructor.
    explicit BitPropVariant(const char16_t* value);
    explicit BitPropVariant(std::uint32_t value);
    explicit BitPropVariant(std::uint64_t value);
    explicit BitPropVariant(const FILETIME& value);

    // Duplicates a string keeping its exact byte length.
    BitPropVariant(const BitPropVariant& other);
    // The source keeps its tag; a moved-from string reads as "".
    BitPropVariant(BitPropVariant&& other) noexcept;
    BitPropVariant& operator=(const BitPropVariant& other);
    // Takes the value by the width its tag implies; unsupported tags arrive
    // with a zero value.
    BitPropVariant& operator=(BitPropVariant&& other) noexcept;
    ~BitPropVariant();

    bool isEmpty() const noexcept;
    bool isString() const noexcept;

    // Each throws BitException (E_FAIL) when the tag is of another kind.
    bool getBool() const;
    std::u16string getString() const;
    std::uint64_t getUInt64() const;

private:
    void clear() noexcept;
};

}  // namespace arc
