// Hands the running call's password to a libarchive reader when the reader
// meets encrypted data, asking the caller for it then.
#pragma once

#include <archive.h>

#include "enginelib/core/password_request.h"

namespace enginelib {

class PassphraseOffer {
public:
    // Without a request, no password is offered.
    explicit PassphraseOffer(PasswordRequest* request = nullptr) : m_request(request) {}
    PassphraseOffer(const PassphraseOffer&) = delete;
    PassphraseOffer& operator=(const PassphraseOffer&) = delete;

    // The request of the call now running.
    void serve(PasswordRequest& request) { m_request = &request; }

    // Lets `reader` ask for the password; the offer must outlive it.
    void attachTo(archive* reader);

private:
    static const char* passphrase(archive* reader, void* self);
    const char* nextPassphrase();

    PasswordRequest* m_request;
    // libarchive asks again after a wrong password; one offer per reader.
    bool m_offered = false;
};

}  // namespace enginelib
