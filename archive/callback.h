// The common base of the objects the engine calls back during an archive
// operation: one reference count, the handler, the last recorded error.
#pragma once

#include <string>

#include "archive/bit_archive_handler.h"
#include "platform/win_types.h"
#include "streams/cmy_unknown_imp.h"

namespace arc {

class Callback : public CMyUnknownImp {
public:
    explicit Callback(const BitArchiveHandler& handler);

protected:
    // Callbacks live on the heap and go away through their last Release.
    virtual ~Callback();

public:
    virtual std::u16string errorMessage() const;

protected:
    ULONG addCallbackReference();
    // Deletes the object when the count reaches 0.
    ULONG releaseCallbackReference();

    // Answers the engine's password request from the handler: its password,
    // else its provider's answer. Without one, records "Password is not
    // defined" and returns `refusal`, which differs between opening and
    // extracting.
    HRESULT answerPasswordRequest(BSTR* password, HRESULT refusal);

    const BitArchiveHandler& m_handler;
    // Set by the engine-facing operations on failure; never cleared.
    std::u16string m_errorMessage;
};

}  // namespace arc
