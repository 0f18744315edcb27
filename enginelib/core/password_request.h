// Asks the caller's callback for a password, once per engine call, for
// whichever reader needs it.
#pragma once

#include <optional>
#include <string>

#include "engine/com_ptr.h"
#include "engine/interfaces.h"

namespace enginelib {

class PasswordRequest {
public:
    // `callback` is any callback object; it is asked for
    // ICryptoGetTextPassword only when a password is needed. It must outlive
    // this request (both live for one engine call).
    explicit PasswordRequest(IUnknown* callback);

    // Asks the callback unless that was done already. S_OK when a password
    // is at hand; otherwise the refusal (the callback's status, or E_ABORT
    // when nobody can be asked).
    HRESULT obtain();

    bool asked() const { return m_status.has_value(); }
    HRESULT status() const { return m_status.value_or(S_OK); }

    // The password as UTF-8, once obtain() gave S_OK.
    const std::string& password() const { return m_password; }

private:
    IUnknown* m_callback;
    std::optional<HRESULT> m_status;
    std::string m_password;
};

}  // namespace enginelib
