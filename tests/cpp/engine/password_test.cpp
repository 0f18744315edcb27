// Encrypted archives: the engine asks the caller for the password.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

// Builds the archive anew on each call: the fixture script writes a tree and bsdtar packs two of
// its files. The argument order makes hello.txt item 0 and data.bin item 1 in the tests below. The
// password stands between single quotes in a shell command, so it must not contain one. The bytes
// are read here because the directory is local to the call.
Bytes encryptedZip(const std::string& password) {
    TempDir dir;
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    run("cd " + quoted(dir.path() / "tree") + " && bsdtar -cf ../e.zip --format zip --options zip:encryption=zipcrypt "
        "--passphrase '" + password + "' hello.txt dir/sub/data.bin");
    return readFile(dir.path() / "e.zip");
}

TEST(Password, EncryptedZipListsWithoutPasswordAndExtractsWithIt) {
    Opened opened = openArchive(kZip, encryptedZip("s3cret"));
    ASSERT_EQ(opened.status, S_OK);
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[0].encrypted);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{u"s3cret"}));
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    // Two encrypted items but one request: the first answer has to serve the whole extraction.
    EXPECT_EQ(callback->passwordRequests(), 1);
    EXPECT_EQ(callback->results().at(0), engine::kOK);
    EXPECT_EQ(callback->results().at(1), engine::kOK);
    const std::string hello = "hello, engine\n";
    EXPECT_EQ(callback->data()[0], Bytes(hello.begin(), hello.end()));
    EXPECT_EQ(callback->data()[1].size(), items[1].size.value_or(0));
}

TEST(Password, RefusalIsReturnedAsTheStatus) {
    Opened opened = openArchive(kZip, encryptedZip("s3cret"));
    ASSERT_EQ(opened.status, S_OK);
    // No password and E_FAIL is a refusal. E_FAIL differs from the E_ABORT expected of a callback
    // without the interface, so the two paths can't be mistaken for each other.
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{std::nullopt, E_FAIL}));
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), E_FAIL);
    EXPECT_EQ(callback->passwordRequests(), 1);
    EXPECT_TRUE(callback->results().empty());
}

TEST(Password, CallbackWithoutPasswordInterfaceAborts) {
    Opened opened = openArchive(kZip, encryptedZip("s3cret"));
    ASSERT_EQ(opened.status, S_OK);
    PasswordAnswer none;
    none.offered = false;
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(none));
    EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), E_ABORT);
}

TEST(Password, WrongPasswordFailsTheItem) {
    Opened opened = openArchive(kZip, encryptedZip("s3cret"));
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{u"wrong"}));
    // A wrong password fails the items, not the call. The exact result is left open: the ZipCrypto
    // header check is so short that a wrong password passes it now and then, and the error then
    // shows only in the data or its CRC.
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    EXPECT_NE(callback->results().at(0), engine::kOK);
    EXPECT_NE(callback->results().at(1), engine::kOK);
}

TEST(Password, CorpusZipWithAesExtractsWithThePassword) {
    Opened opened = openArchive(kZip, readFile(corpus("libarchive/test_read_format_zip_winzip_aes256.zip")));
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{u"password"}));
    ASSERT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK);
    for (const auto& [index, result] : callback->results()) {
        EXPECT_EQ(result, engine::kOK) << index;
    }
}

TEST(Password, EncryptedHeadersAskTheOpenCallback) {
    // Here the headers are encrypted too, so the password is needed during Open, before there are
    // items to list. Open must hand back the callback's own status after a single request.
    for (const auto& [file, format] : {std::pair{"test_read_format_7zip_encryption_header.7z", kSevenZip},
                                       std::pair{"test_read_format_rar_encryption_header.rar", kRar}}) {
        const Bytes data = readFile(corpus(std::string("libarchive/") + file));
        ComPtr<IInArchive> archive = createArchive(format);
        ComPtr<MemoryInStream> stream(new MemoryInStream(data));
        ComPtr<OpenCallback> callback(new OpenCallback(PasswordAnswer{std::nullopt, E_ABORT}));
        EXPECT_EQ(archive->Open(stream.get(), nullptr, callback.get()), E_ABORT) << file;
        EXPECT_EQ(callback->passwordRequests(), 1) << file;
    }
}

}  // namespace
}  // namespace enginetest
