#include "enginelib/libarchive/utf8_locale.h"

#include <initializer_list>

namespace enginelib {
namespace {

// Made on first use and freed when the library is unloaded (or the
// process ends): no engine call can be running by then, and a library that
// is loaded and unloaded again must not leave one locale behind each time.
class OwnedLocale {
public:
    OwnedLocale() {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            if ((m_locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) != nullptr) {
                return;
            }
        }
    }
    ~OwnedLocale() {
        if (m_locale != nullptr) {
            freelocale(m_locale);
        }
    }
    OwnedLocale(const OwnedLocale&) = delete;
    OwnedLocale& operator=(const OwnedLocale&) = delete;

    locale_t get() const { return m_locale; }

private:
    locale_t m_locale = nullptr;
};

locale_t utf8Locale() {
    static const OwnedLocale locale;
    return locale.get();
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
