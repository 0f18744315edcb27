#include <gtest/gtest.h>

#include <dlfcn.h>

#include "archive/bit_engine_library.h"
#include "archive/bit_exception.h"
#include "platform/dynamic_library.h"
#include "platform/utf.h"

namespace {

using arc::BitEngineLibrary;
using arc::BitException;

BitException loadFailure(const std::string& path) {
    try {
        BitEngineLibrary library(platform::fromUtf8(path));
    } catch (const BitException& error) {
        return error;
    }
    ADD_FAILURE() << "the library loaded";
    return BitException("", S_OK);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool isStillLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

TEST(EngineLibrary, MissingFileIsModuleNotFound) {
    const BitException error = loadFailure("/nonexistent/tobrin/7z.dll");
    EXPECT_STREQ(error.what(), "Cannot load 7-zip library (error 126)");
    EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x8007007Eu);
    // The loader's own words name the file and say why.
    EXPECT_PRED2(contains, platform::lastLoaderError(), "/nonexistent/tobrin/7z.dll");
    EXPECT_PRED2(contains, platform::lastLoaderError(), "No such file");
}

TEST(EngineLibrary, LibraryWithoutFactoryIsUnloadedAgain) {
    const BitException error = loadFailure(NO_FACTORY_LIBRARY);
    EXPECT_STREQ(error.what(), "Cannot get CreateObject (error 127)");
    EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x8007007Fu);
    EXPECT_FALSE(isStillLoaded(NO_FACTORY_LIBRARY));
    EXPECT_PRED2(contains, platform::lastLoaderError(), "CreateObject");
}

TEST(EngineLibrary, LoaderTextIsClearedBySuccess) {
    loadFailure("/nonexistent/tobrin/7z.dll");
    ASSERT_FALSE(platform::lastLoaderError().empty());
    BitEngineLibrary library(platform::fromUtf8(FALSE_FACTORY_LIBRARY));
    EXPECT_EQ(platform::lastLoaderError(), "");
}

TEST(EngineLibrary, FactoryAnsweringSFalseIsAFailure) {
    BitEngineLibrary library(platform::fromUtf8(FALSE_FACTORY_LIBRARY));
    EXPECT_TRUE(isStillLoaded(FALSE_FACTORY_LIBRARY));
    void* object = reinterpret_cast<void*>(1);
    const GUID classId = engine::formatClassId(0x01);
    try {
        library.createEngineObject(&classId, &IID_IInArchive, &object);
        FAIL() << "S_FALSE accepted";
    } catch (const BitException& error) {
        EXPECT_STREQ(error.what(), "Cannot get class object");
        EXPECT_EQ(error.code(), S_FALSE);
    }
    EXPECT_EQ(object, nullptr);
}

}  // namespace
