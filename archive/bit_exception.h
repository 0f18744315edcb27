// The one error type of the archive access layer: a UTF-8 message and the
// status code of the failure; a refused open also keeps the engine's answer.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/win_types.h"

namespace arc {

class BitException : public std::runtime_error {
public:
    // The message is copied byte for byte; the code is kept unchanged.
    BitException(const char* message, HRESULT code);
    // The message is converted to UTF-8; the code is kept unchanged.
    BitException(const std::u16string& message, HRESULT code);
    // The message is converted to UTF-8; the Windows error number becomes a
    // status (HRESULT_FROM_WIN32).
    BitException(const std::u16string& message, DWORD windowsError);

    HRESULT code() const noexcept { return m_code; }

private:
    HRESULT m_code;
};

// An archive the engine would not open. Message and code stay the layer's
// fixed ones (the code is not the engine's); beside them it keeps what the
// engine's Open answered, which tells why: S_FALSE when the engine found no
// archive of the format in the bytes, or too damaged to list, else the
// failure it returned (E_ABORT after a refused password, E_OUTOFMEMORY, ...).
class BitOpenException : public BitException {
public:
    BitOpenException(const std::u16string& message, HRESULT code, HRESULT engineResult);

    HRESULT engineResult() const noexcept { return m_engineResult; }

private:
    HRESULT m_engineResult;
};

// UTF-16 to UTF-8 through the platform's code-page conversion: a first call
// measures, a second fills; an empty text or a failure gives "".
std::string toUtf8(const std::u16string& text);

// Unsigned decimal digits of a number, as wide text.
std::u16string toWideDecimal(std::uint64_t value);

}  // namespace arc
