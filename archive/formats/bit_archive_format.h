// Archive formats as the engine numbers them.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/ids.h"

namespace arc {

// Default compression methods of the writable formats.
enum class BitMethod : std::uint32_t {
    Store = 0,
    Deflate = 1,
    BZip2 = 3,
    Lzma2 = 5,
};

// A format is identified by its one-byte engine number alone. Formats are
// process-wide constants, always held by reference, never copied.
class BitArchiveFormat {
public:
    constexpr explicit BitArchiveFormat(std::uint8_t id) : m_id(id) {}
    BitArchiveFormat(const BitArchiveFormat&) = delete;
    BitArchiveFormat& operator=(const BitArchiveFormat&) = delete;

    constexpr std::uint8_t id() const { return m_id; }
    // The engine class id of this format's archive handler.
    constexpr GUID classId() const { return engine::formatClassId(m_id); }

private:
    std::uint8_t m_id;
};

constexpr bool operator==(const BitArchiveFormat& a, const BitArchiveFormat& b) {
    return a.id() == b.id();
}
constexpr bool operator!=(const BitArchiveFormat& a, const BitArchiveFormat& b) { return !(a == b); }

// A format the engine can also write, with its extension (with the leading
// dot), its default method and its feature bits.
class BitWritableFormat : public BitArchiveFormat {
public:
    constexpr BitWritableFormat(std::uint8_t id, std::u16string_view extension, BitMethod defaultMethod,
                                std::uint32_t features)
        : BitArchiveFormat(id), m_extension(extension), m_defaultMethod(defaultMethod), m_features(features) {}

    constexpr std::u16string_view extension() const { return m_extension; }
    constexpr BitMethod defaultMethod() const { return m_defaultMethod; }
    constexpr std::uint32_t features() const { return m_features; }

private:
    std::u16string_view m_extension;
    BitMethod m_defaultMethod;
    std::uint32_t m_features;
};

}  // namespace arc
