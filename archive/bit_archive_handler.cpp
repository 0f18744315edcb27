/*
 * Stores the settings of an archive operation behind plain getters and setters. The base class
 * copies the password but holds the engine library by reference, and the opener holds the format
 * the same way, so both must outlive the handler. Callbacks go in and come out as copies: a copy
 * already fetched keeps working after its slot is refilled. A slot that was never filled comes
 * back empty, and calling it throws std::bad_function_call, so test it first.
 */
#include "archive/bit_archive_handler.h"

namespace arc {

BitArchiveHandler::BitArchiveHandler(const BitEngineLibrary& library, const std::u16string& password)
    : m_library(library), m_password(password) {}

const BitEngineLibrary& BitArchiveHandler::engineLibrary() const { return m_library; }

void BitArchiveHandler::assignPassword(const std::u16string& password) {
    if (&password != &m_password) {
        m_password = password;
    }
}

std::u16string BitArchiveHandler::currentPassword() const { return m_password; }

bool BitArchiveHandler::hasPassword() const { return !m_password.empty(); }

TotalCallback BitArchiveHandler::totalHandler() const { return m_totalHandler; }

ProgressCallback BitArchiveHandler::progressHandler() const { return m_progressHandler; }

RatioCallback BitArchiveHandler::ratioHandler() const { return m_ratioHandler; }

PasswordCallback BitArchiveHandler::passwordProvider() const { return m_passwordProvider; }

void BitArchiveHandler::setTotalHandler(const TotalCallback& handler) { m_totalHandler = handler; }

void BitArchiveHandler::setProgressHandler(const ProgressCallback& handler) { m_progressHandler = handler; }

void BitArchiveHandler::setRatioHandler(const RatioCallback& handler) { m_ratioHandler = handler; }

void BitArchiveHandler::setPasswordProvider(const PasswordCallback& provider) { m_passwordProvider = provider; }

BitArchiveOpener::BitArchiveOpener(const BitEngineLibrary& library, const BitArchiveFormat& format,
                                   const std::u16string& password)
    : BitArchiveHandler(library, password), m_format(format) {}

const BitArchiveFormat& BitArchiveOpener::archiveFormat() const { return m_format; }

// The destructor is pure virtual yet needs this body, because the destructor of every derived
// class calls it.
BitArchiveOpener::~BitArchiveOpener() = default;

}  // namespace arc
