#include "enginelib/utf8_locale.h"

#include <initializer_list>

namespace enginelib {
namespace {

// Made once and kept for the life of the process: threads may still be
// using it when the library is unloaded.
locale_t utf8Locale() {
    static const locale_t locale = [] {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if (const locale_t made = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {
                return made;
            }
        }
        return static_cast<locale_t>(nullptr);
    }();
    return locale;
}

}  // namespace

ScopedUtf8Locale::ScopedUtf8Locale() {
    if (const locale_t locale = utf8Locale()) {
        m_previous = uselocale(locale);
    }
}

ScopedUtf8Locale::~ScopedUtf8Locale() {
    if (m_previous != nullptr) {
        uselocale(m_previous);
    }
}

}  // namespace enginelib
