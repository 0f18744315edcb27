// libarchive converts names through the calling thread's locale, which may
// be "C" (a plain program, or Python before it sets its own). Inside the
// engine every libarchive call runs under a UTF-8 locale for this thread
// only, so names never depend on the process locale.
#pragma once

#include <locale.h>

namespace enginelib {

class ScopedUtf8Locale {
public:
    ScopedUtf8Locale();
    ~ScopedUtf8Locale();
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    locale_t m_previous = nullptr;
};

}  // namespace enginelib
