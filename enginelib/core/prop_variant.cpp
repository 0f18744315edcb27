/*
 * Fills a PROPVARIANT by clearing it first and then setting the type tag together with its
 * matching field.
 */
#include "enginelib/core/prop_variant.h"

#include "platform/bstr.h"

namespace enginelib {

void setEmpty(PROPVARIANT& value) {
    // Overwrites without releasing: a string the value already owned must be freed by the caller
    // beforehand.
    value = PROPVARIANT{};
    value.vt = VT_EMPTY;
}

void setBool(PROPVARIANT& value, bool flag) {
    setEmpty(value);
    value.vt = VT_BOOL;
    value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}

void setUInt32(PROPVARIANT& value, UInt32 number) {
    setEmpty(value);
    value.vt = VT_UI4;
    value.ulVal = number;
}

void setUInt64(PROPVARIANT& value, UInt64 number) {
    setEmpty(value);
    value.vt = VT_UI8;
    value.uhVal = number;
}

void setFileTime(PROPVARIANT& value, FILETIME time) {
    setEmpty(value);
    value.vt = VT_FILETIME;
    value.filetime = time;
}

HRESULT setString(PROPVARIANT& value, const std::u16string& text) {
    setEmpty(value);
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The tag changes only once the copy exists, so a failed allocation leaves VT_EMPTY and no
    // dangling pointer.
    value.vt = VT_BSTR;
    value.bstrVal = copy;
    return S_OK;
}

}  // namespace enginelib
