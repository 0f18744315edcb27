/*
 * Gets a password from the callback and remembers the outcome, refusals included, so that later
 * calls to obtain return it without asking again.
 */
#include "enginelib/core/password_request.h"

#include "platform/bstr.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

std::u16string takeBstr(BSTR text) {
    std::u16string result;
    if (text != nullptr) {
        result.assign(text, SysStringLen(text));
        SysFreeString(text);
    }
    return result;
}

}  // namespace

PasswordRequest::PasswordRequest(IUnknown* callback) : m_callback(callback) {}

HRESULT PasswordRequest::obtain() {
    if (m_status) {
        return *m_status;
    }
    // Set before asking, so each early return below leaves a refusal on record.
    m_status = E_ABORT;
    if (m_callback == nullptr) {
        return *m_status;
    }
    ComPtr<ICryptoGetTextPassword> asker;
    if (m_callback->QueryInterface(IID_ICryptoGetTextPassword, asker.putVoid()) != S_OK || !asker) {
        return *m_status;
    }
    BSTR text = nullptr;
    const HRESULT status = asker->CryptoGetTextPassword(&text);
    // Taken before the status is checked, so the string is freed even when the callback refuses.
    const std::u16string password = takeBstr(text);
    if (status != S_OK) {
        m_status = status;
        return status;
    }
    m_password = platform::toUtf8(password);
    m_status = S_OK;
    return S_OK;
}

}  // namespace enginelib
