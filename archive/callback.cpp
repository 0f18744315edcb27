/*
 * Gives engine callbacks their shared lifetime and password handling: a derived class forwards its
 * reference counting here, and a password answer comes from the handler or its provider.
 */
#include "archive/callback.h"

#include <new>

#include "platform/bstr.h"

namespace arc {

Callback::Callback(const BitArchiveHandler& handler) : m_handler(handler) {}

Callback::~Callback() = default;

std::u16string Callback::errorMessage() const { return m_errorMessage; }

ULONG Callback::addCallbackReference() { return addReference(); }

ULONG Callback::releaseCallbackReference() {
    // Held in a local because no member may be touched after the delete.
    const ULONG count = dropReference();
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT Callback::answerPasswordRequest(BSTR* password, HRESULT refusal) {
    if (password == nullptr) {
        return E_INVALIDARG;
    }
    *password = nullptr;
    try {
        std::u16string text;
        if (m_handler.hasPassword()) {
            text = m_handler.currentPassword();
        } else if (const PasswordCallback provider = m_handler.passwordProvider()) {
            text = provider();
        }
        // An empty text counts as no password, even when the handler says it has one.
        if (text.empty()) {
            m_errorMessage = u"Password is not defined";
            return refusal;
        }
        *password = SysAllocString(text.c_str());
        return *password == nullptr ? E_OUTOFMEMORY : S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        // A provider that throws is answered like a missing password, but records no message.
        return refusal;
    }
}

}  // namespace arc
