// Carriers of what every archive operation needs: the engine library, the
// format, the password and the optional callback slots that the engine
// callbacks consult.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "archive/bit_engine_library.h"
#include "archive/formats/bit_archive_format.h"

namespace arc {

using TotalCallback = std::function<void(std::uint64_t total)>;
using ProgressCallback = std::function<void(std::uint64_t completed)>;
using RatioCallback = std::function<void(std::uint64_t inputSize, std::uint64_t outputSize)>;
using PasswordCallback = std::function<std::u16string()>;

class BitArchiveHandler {
public:
    BitArchiveHandler(const BitArchiveHandler&) = delete;
    BitArchiveHandler& operator=(const BitArchiveHandler&) = delete;

    const BitEngineLibrary& engineLibrary() const;
    virtual const BitArchiveFormat& archiveFormat() const = 0;

    virtual void assignPassword(const std::u16string& password);
    std::u16string currentPassword() const;
    bool hasPassword() const;

    // Copies of the slots; empty when the slot was never filled.
    TotalCallback totalHandler() const;
    ProgressCallback progressHandler() const;
    RatioCallback ratioHandler() const;
    PasswordCallback passwordProvider() const;

    void setTotalHandler(const TotalCallback& handler);
    void setProgressHandler(const ProgressCallback& handler);
    void setRatioHandler(const RatioCallback& handler);
    void setPasswordProvider(const PasswordCallback& provider);

    virtual ~BitArchiveHandler() = default;

protected:
    BitArchiveHandler(const BitEngineLibrary& library, const std::u16string& password);

private:
    const BitEngineLibrary& m_library;
    std::u16string m_password;
    TotalCallback m_totalHandler;
    ProgressCallback m_progressHandler;
    RatioCallback m_ratioHandler;
    PasswordCallback m_passwordProvider;
};

// A handler for existing archives, bound to the format it was created with.
class BitArchiveOpener : public BitArchiveHandler {
public:
    const BitArchiveFormat& archiveFormat() const override;

    // Still abstract: an opener is only ever a base.
    ~BitArchiveOpener() override = 0;

protected:
    BitArchiveOpener(const BitEngineLibrary& library, const BitArchiveFormat& format,
                     const std::u16string& password);

private:
    const BitArchiveFormat& m_format;
};

}  // namespace arc
