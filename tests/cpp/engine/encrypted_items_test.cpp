// Encrypted items of every format that can encrypt: none of their bytes is
// handed out unless the engine really decrypted them, even when the caller
// gives the password; the plain items beside them still read.
#include <gtest/gtest.h>

#include <set>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

struct EncryptedCase {
    const char* name;
    Byte format;
    // A fixture made at run time by make_fixture.py, or a corpus file.
    const char* fixture;
    bool madeAtRunTime;
    std::u16string password;
    std::set<UInt32> encrypted;
    std::set<UInt32> plain;
};

Bytes fixtureBytes(const EncryptedCase& c) {
    if (!c.madeAtRunTime) {
        return readFile(corpus(std::string("libarchive/") + c.fixture));
    }
    TempDir dir;
    run("python3 " + kScript + " " + c.fixture + " " + quoted(dir.path() / "archive"));
    return readFile(dir.path() / "archive");
}

// Names the case in test output, instead of its bytes.
void PrintTo(const EncryptedCase& c, std::ostream* out) { *out << c.name; }

class EncryptedItems : public ::testing::TestWithParam<EncryptedCase> {};

// The right password: this libarchive decrypts no RAR and no 7z data.
TEST_P(EncryptedItems, FailEvenWithThePasswordAndHandOutNothing) {
    const EncryptedCase& c = GetParam();
    Opened opened = openArchive(c.format, fixtureBytes(c));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{c.password}));
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    const std::map<UInt32, Int32> results = callback->results();
    for (const UInt32 index : c.encrypted) {
        ASSERT_LT(index, items.size());
        EXPECT_TRUE(items[index].encrypted) << index;
        EXPECT_NE(results.at(index), engine::kOK) << index;
        EXPECT_TRUE(callback->data()[index].empty()) << index;
    }
    for (const UInt32 index : c.plain) {
        EXPECT_FALSE(items[index].encrypted) << index;
        EXPECT_EQ(results.at(index), engine::kOK) << index;
        EXPECT_EQ(callback->data()[index].size(), items[index].size.value_or(0)) << index;
    }
}

// Without a password the refusal ends the call at the first encrypted item.
TEST_P(EncryptedItems, RefusedPasswordEndsTheCall) {
    const EncryptedCase& c = GetParam();
    Opened opened = openArchive(c.format, fixtureBytes(c));
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{std::nullopt, E_FAIL}));
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), E_FAIL);
    for (const UInt32 index : c.encrypted) {
        EXPECT_TRUE(callback->data()[index].empty()) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EncryptedItems,
    ::testing::Values(
        EncryptedCase{"Rar5StoredMadeHere", kRar5, "rar5-encrypted", true, u"password", {1}, {0, 2}},
        EncryptedCase{"Rar4StoredMadeHere", kRar, "rar4-encrypted", true, u"password", {1}, {0, 2}},
        EncryptedCase{"Rar5Compressed", kRar5, "test_read_format_rar5_encrypted.rar", false, u"password", {1, 3}, {0, 2}},
        EncryptedCase{"Rar5Solid", kRar5, "test_read_format_rar5_solid_encrypted.rar", false, u"password", {0, 1, 2, 3}, {}},
        EncryptedCase{"Rar4Compressed", kRar, "test_read_format_rar4_encrypted.rar", false, u"password", {1, 3}, {0, 2}},
        EncryptedCase{"Rar4Solid", kRar, "test_read_format_rar4_solid_encrypted.rar", false, u"password", {0, 1, 2, 3}, {}},
        EncryptedCase{"Rar3Data", kRar, "test_read_format_rar_encryption_data.rar", false, u"12345678", {0, 1}, {}},
        EncryptedCase{"Rar3Partially", kRar, "test_read_format_rar_encryption_partially.rar", false, u"12345678", {0}, {1}},
        EncryptedCase{"SevenZipData", kSevenZip, "test_read_format_7zip_encryption.7z", false, u"12345678", {0}, {}},
        EncryptedCase{"SevenZipPartially", kSevenZip, "test_read_format_7zip_encryption_partially.7z", false, u"12345678",
                      {1}, {0}},
        EncryptedCase{"ZipStrongEncryption", kZip, "test_read_format_zip_encryption_data.zip", false, u"12345678", {0, 1},
                      {}}),
    [](const ::testing::TestParamInfo<EncryptedCase>& info) { return std::string(info.param.name); });

// Zip is the one format whose encryption this libarchive undoes: with the
// right password the data comes out, checked against its CRC or MAC.
TEST(EncryptedItems, ZipDecryptsWithThePasswordOnly) {
    for (const char* file : {"test_read_format_zip_traditional_encryption_data.zip",
                             "test_read_format_zip_winzip_aes256_stored.zip", "test_read_format_zip_winzip_aes128.zip"}) {
        Opened opened = openArchive(kZip, readFile(corpus(std::string("libarchive/") + file)));
        ASSERT_EQ(opened.status, S_OK) << file;
        const std::u16string password = std::string(file).find("traditional") != std::string::npos ? u"12345678"
                                                                                                    : u"password";
        for (const std::u16string& offered : {password, std::u16string(u"not the password")}) {
            ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{offered}));
            ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK) << file;
            for (const auto& [index, result] : callback->results()) {
                EXPECT_EQ(result == engine::kOK, offered == password) << file << " " << index;
                if (result != engine::kOK) {
                    EXPECT_TRUE(callback->data()[index].empty()) << file << " " << index;
                }
            }
        }
    }
}

}  // namespace
}  // namespace enginetest
