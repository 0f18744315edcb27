/*
 * Implements a PROPVARIANT that owns its string and can be copied, moved and read by type. The tag
 * in vt decides which union member is valid and whether there is a string to free, so tag and
 * value must always change together. Copies allocate a string of their own, moves take over the
 * pointer and null the source, and the destructor frees what is left. A string tag with a null
 * pointer is therefore a legal state, and the code handles it throughout.
 */
#include "archive/bit_prop_variant.h"

#include <limits>
#include <utility>

#include "archive/bit_exception.h"
#include "platform/bstr.h"

namespace arc {

namespace {

constexpr const char* kAllocationFailed = "Could not allocate memory for BitPropVariant string";

// The 64-bit member spans every value handled here, including a string pointer. After the call
// both sides share that pointer, so the caller must duplicate it or null the source, or it would
// be freed twice.
void copyLayout(PROPVARIANT& target, const PROPVARIANT& source) noexcept {
    target.vt = source.vt;
    target.wReserved1 = source.wReserved1;
    target.wReserved2 = source.wReserved2;
    target.wReserved3 = source.wReserved3;
    target.uhVal = source.uhVal;
}

BSTR allocateString(const char16_t* characters, std::size_t length) {
    // The allocator takes a 32-bit length; without this check 4294967297 characters would be cut
    // down to 1.
    if (length > std::numeric_limits<UINT>::max()) {
        throw BitException(kAllocationFailed, E_FAIL);
    }
    BSTR result = SysAllocStringLen(characters, static_cast<UINT>(length));
    if (result == nullptr) {
        throw BitException(kAllocationFailed, E_FAIL);
    }
    return result;
}

}  // namespace

BitPropVariant::BitPropVariant() : PROPVARIANT{} {}

BitPropVariant::BitPropVariant(bool value) : BitPropVariant() {
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

BitPropVariant::BitPropVariant(const std::u16string& value) : BitPropVariant() {
    // Allocation comes before the tag. The delegated constructor has already completed, so a throw
    // here runs the destructor, which must still see an empty variant.
    bstrVal = allocateString(value.data(), value.size());
    vt = VT_BSTR;
}

BitPropVariant::BitPropVariant(const char16_t* value)
    : BitPropVariant(value == nullptr ? std::u16string() : std::u16string(value)) {}

BitPropVariant::BitPropVariant(std::uint32_t value) : BitPropVariant() {
    vt = VT_UI4;
    ulVal = value;
}

BitPropVariant::BitPropVariant(std::uint64_t value) : BitPropVariant() {
    vt = VT_UI8;
    uhVal = value;
}

BitPropVariant::BitPropVariant(const FILETIME& value) : BitPropVariant() {
    vt = VT_FILETIME;
    filetime = value;
}

BitPropVariant::BitPropVariant(const BitPropVariant& other) : PROPVARIANT{} {
    copyLayout(*this, other);
    // A null source string has byte length 0, so its copy becomes an allocated empty string.
    if (vt == VT_BSTR) {
        // Byte-wise so that an odd byte length survives the copy.
        bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(other.bstrVal),
                                        SysStringByteLen(other.bstrVal));
        if (bstrVal == nullptr) {
            throw BitException(kAllocationFailed, E_FAIL);
        }
    }
}

BitPropVariant::BitPropVariant(BitPropVariant&& other) noexcept : PROPVARIANT{} {
    copyLayout(*this, other);
    if (vt == VT_BSTR) {
        other.bstrVal = nullptr;
    }
}

BitPropVariant& BitPropVariant::operator=(const BitPropVariant& other) {
    // Copying first means a failed allocation throws before the target changes, and
    // self-assignment works too.
    BitPropVariant copy(other);
    return *this = std::move(copy);
}

BitPropVariant& BitPropVariant::operator=(BitPropVariant&& other) noexcept {
    // Without this test, moving a string onto itself would free it in clear() before it could be
    // taken.
    if (this == &other) {
        return *this;
    }
    clear();
    // clear() leaves the old tag in place, so it has to be overwritten at once.
    vt = other.vt;
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            // Signed and unsigned types of one width share the same bytes, so one member serves
            // both.
            bVal = other.bVal;
            break;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            uiVal = other.uiVal;
            break;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            ulVal = other.ulVal;
            break;
        case VT_I8:
        case VT_UI8:
        case VT_FILETIME:
            uhVal = other.uhVal;
            break;
        case VT_BSTR:
            bstrVal = std::exchange(other.bstrVal, nullptr);
            break;
        // The value is already zero from clear(), so a pointer of an unsupported kind is never
        // shared.
        default:
            break;
    }
    return *this;
}

BitPropVariant::~BitPropVariant() {
    if (vt == VT_BSTR && bstrVal != nullptr) {
        SysFreeString(bstrVal);
    }
}

void BitPropVariant::clear() noexcept {
    if (vt == VT_BSTR && bstrVal != nullptr) {
        SysFreeString(bstrVal);
    }
    wReserved1 = 0;
    wReserved2 = 0;
    wReserved3 = 0;
    uhVal = 0;
}

// Only the tag counts: a string of length zero, or one that was moved from, is not empty.
bool BitPropVariant::isEmpty() const noexcept { return vt == VT_EMPTY; }

bool BitPropVariant::isString() const noexcept { return vt == VT_BSTR; }

bool BitPropVariant::getBool() const {
    if (vt != VT_BOOL) {
        throw BitException("BitPropVariant is not a bool", E_FAIL);
    }
    // VARIANT_TRUE is -1, so the test is against zero rather than for 1.
    return boolVal != 0;
}

std::u16string BitPropVariant::getString() const {
    if (vt != VT_BSTR) {
        throw BitException("BitPropVariant is not a string", E_FAIL);
    }
    if (bstrVal == nullptr) {
        return {};
    }
    // The explicit length keeps embedded zeros. It counts whole 16-bit units, so a string of 5
    // bytes yields 2 characters.
    return std::u16string(bstrVal, SysStringLen(bstrVal));
}

std::uint64_t BitPropVariant::getUInt64() const {
    // Narrower unsigned values are widened, while signed ones are refused even when positive:
    // VT_UI1 holding 5 returns 5, VT_I4 holding 5 throws.
    switch (vt) {
        case VT_UI1:
            return bVal;
        case VT_UI2:
            return uiVal;
        case VT_UI4:
            return ulVal;
        case VT_UINT:
            return uintVal;
        case VT_UI8:
            return uhVal;
        default:
            throw BitException("BitPropVariant is not a 64-bits unsigned integer", E_FAIL);
    }
}

}  // namespace arc
