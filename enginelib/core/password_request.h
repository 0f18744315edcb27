// Asks the caller's callback for a password, once, and hands it to
// libarchive when a reader needs one.
#pragma once

#include <archive.h>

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

    // Lets `reader` ask for the password when it meets encrypted data.
    void attachTo(archive* reader);

private:
    static const char* passphrase(archive* reader, void* self);
    const char* nextPassphrase();

    IUnknown* m_callback;
    std::optional<HRESULT> m_status;
    std::string m_password;
    // libarchive asks again after a wrong password; one offer per reader.
    bool m_offered = false;
};

}  // namespace enginelib
