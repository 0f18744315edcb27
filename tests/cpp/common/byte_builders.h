// Fixed-width integers written into bytes the way archive headers store
// them, for tests that build or forge headers. (Reading them back is the
// engine core's byte_order.h.) Writes out of range throw, failing the test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using ByteVector = std::vector<std::uint8_t>;

// The `count` low bytes of `value` at `at`, least significant first.
inline void putLittleEndian(ByteVector& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The `count` low bytes of `value` at `at`, most significant first.
inline void putBigEndian(ByteVector& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
    }
}

inline void put16le(ByteVector& bytes, std::size_t at, std::uint64_t value) { putLittleEndian(bytes, at, value, 2); }
inline void put32le(ByteVector& bytes, std::size_t at, std::uint64_t value) { putLittleEndian(bytes, at, value, 4); }
inline void put64le(ByteVector& bytes, std::size_t at, std::uint64_t value) { putLittleEndian(bytes, at, value, 8); }
inline void put32be(ByteVector& bytes, std::size_t at, std::uint64_t value) { putBigEndian(bytes, at, value, 4); }
inline void put64be(ByteVector& bytes, std::size_t at, std::uint64_t value) { putBigEndian(bytes, at, value, 8); }

// The same, added at the end.
inline void append16le(ByteVector& bytes, std::uint64_t value) {
    bytes.resize(bytes.size() + 2);
    put16le(bytes, bytes.size() - 2, value);
}
inline void append32le(ByteVector& bytes, std::uint64_t value) {
    bytes.resize(bytes.size() + 4);
    put32le(bytes, bytes.size() - 4, value);
}
inline void append64le(ByteVector& bytes, std::uint64_t value) {
    bytes.resize(bytes.size() + 8);
    put64le(bytes, bytes.size() - 8, value);
}
inline void appendText(ByteVector& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

}  // namespace testsupport
