/*
 * Keeps each string in one malloc block and hands out a pointer just past its four-byte length.
 * The public allocators all end in allocateBytes; the length and free functions step back over the
 * prefix to reach the block, so they accept only null or a pointer made with this layout.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using ByteCount = std::uint32_t;

// The byte length, then the characters, then two zero bytes (one terminating
// unit) and, for an odd byte length, one more so the terminator stays whole.
BSTR allocateBytes(UINT byteLength) {
    // Prefix, terminator and spare byte add 4 + 2 + 1 = 7 bytes, so a margin of 8 keeps the total
    // within 32 bits.
    if (byteLength > std::numeric_limits<UINT>::max() - 8) {
        return nullptr;
    }
    const std::size_t total = sizeof(ByteCount) + std::size_t{byteLength} + sizeof(OLECHAR) + 1;
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (block == nullptr) {
        return nullptr;
    }
    const ByteCount prefix = byteLength;
    std::memcpy(block, &prefix, sizeof prefix);
    std::memset(block + sizeof prefix + byteLength, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(block + sizeof prefix);
}

unsigned char* blockOf(BSTR text) {
    return reinterpret_cast<unsigned char*>(text) - sizeof(ByteCount);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    UINT length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return SysAllocStringLen(text, length);
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Here the length counts characters. 0x80000000 of them would need 0x100000000 bytes, which
    // becomes 0 when cut to a UINT.
    if (length > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) {
        return nullptr;
    }
    BSTR result = allocateBytes(length * sizeof(OLECHAR));
    if (result != nullptr) {
        if (text != nullptr) {
            std::memcpy(result, text, length * sizeof(OLECHAR));
        } else {
            std::memset(result, 0, length * sizeof(OLECHAR));
        }
    }
    return result;
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) {
    BSTR result = allocateBytes(byteLength);
    if (result != nullptr) {
        if (bytes != nullptr) {
            std::memcpy(result, bytes, byteLength);
        } else {
            std::memset(result, 0, byteLength);
        }
    }
    return result;
}

UINT SysStringByteLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    ByteCount prefix = 0;
    std::memcpy(&prefix, blockOf(text), sizeof prefix);
    return prefix;
}

// Rounds an odd byte length down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(blockOf(text));
    }
}
