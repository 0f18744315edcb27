#include "archive/callback.h"

namespace arc {

Callback::Callback(const BitArchiveHandler& handler) : m_handler(handler) {}

Callback::~Callback() = default;

std::u16string Callback::errorMessage() const { return m_errorMessage; }

ULONG Callback::addCallbackReference() { return addReference(); }

ULONG Callback::releaseCallbackReference() {
    const ULONG count = dropReference();
    if (count == 0) {
        delete this;
    }
    return count;
}

}  // namespace arc
