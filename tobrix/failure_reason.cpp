#include "tobrix/failure_reason.h"

#include <cstdint>
#include <cstdio>

#include "archive/bit_exception.h"

namespace tobrix {

namespace {

std::string statusText(HRESULT status) {
    char text[32];
    std::snprintf(text, sizeof text, "status 0x%08X", static_cast<std::uint32_t>(status));
    return text;
}

// Why the engine would not open the bytes, from what its Open answered: the
// archive layer's own code for this failure is always the same.
std::string openAnswer(HRESULT answer) {
    switch (answer) {
        case S_FALSE:
            return "the engine answered S_FALSE: the bytes hold no archive of the format their signature names, "
                   "or one too damaged to list";
        case E_ABORT:
            // The open callback refuses every password request with E_ABORT.
            return "the engine answered E_ABORT: the archive asked for a password, and archives are opened "
                   "without one";
        default:
            return "the engine answered " + statusText(answer);
    }
}

}  // namespace

std::string failureReason(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const arc::BitOpenException& error) {
        return error.what() + (" (" + statusText(error.code()) + "); ") + openAnswer(error.engineResult());
    } catch (const arc::BitException& error) {
        std::string reason = error.what() + (" (" + statusText(error.code()) + ")");
        if (error.code() == CLASS_E_CLASSNOTAVAILABLE) {
            // Detection knows more formats than the engine reads.
            reason += ": the engine reads no archive of the format the signature names";
        }
        return reason;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace tobrix
