/*
 * Registers a callback through which libarchive pulls the password, passing this object as the
 * context that the static function casts back.
 */
#include "enginelib/libarchive/passphrase_offer.h"

namespace enginelib {

void PassphraseOffer::attachTo(archive* reader) {
    m_offered = false;
    archive_read_set_passphrase_callback(reader, this, &PassphraseOffer::passphrase);
}

const char* PassphraseOffer::passphrase(archive*, void* self) {
    try {
        return static_cast<PassphraseOffer*>(self)->nextPassphrase();
    } catch (...) {
        // Nothing may unwind through libarchive; no password it is.
        return nullptr;
    }
}

const char* PassphraseOffer::nextPassphrase() {
    if (m_offered || m_request == nullptr || m_request->obtain() != S_OK) {
        return nullptr;
    }
    // Set only once a password was obtained, so a refused request uses up no offer.
    m_offered = true;
    return m_request->password().c_str();
}

}  // namespace enginelib
