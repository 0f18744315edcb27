// The engine callbacks: interface tables, reference counts, property and
// stream answers, password answers and recorded errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "archive/bit_input_archive.h"
#include "archive/buffer_extract_callback.h"
#include "archive/open_callback.h"
#include "engine/com_ptr.h"
#include "platform/bstr.h"
#include "scripted_fixture.h"

namespace {

using arc::BitPropVariant;
using arc::BufferExtractCallback;
using arc::OpenCallback;
using archive_tests::bytes;
using archive_tests::narrow;
using archive_tests::ScriptedEngineTest;
using archive_tests::TempDir;
using archive_tests::TestHandler;
using archive_tests::throwsBitException;
using archive_tests::wide;

// One row of an interface table: the id to ask for and whether the object must answer it. The name
// becomes the test's suffix through caseName, so it must be unique in its table and made of
// letters, digits or underscores.
struct InterfaceCase {
    const char* name;
    IID iid;
    bool offered;
};

std::string caseName(const ::testing::TestParamInfo<InterfaceCase>& info) { return info.param.name; }

// Asks `object` for `iid` and checks the answer and the count it leaves.
template <class T>
void expectInterfaceAnswer(T* object, const InterfaceCase& c) {
    // Starts as a non-null marker, so the null check below proves that a refusal clears the
    // pointer.
    void* face = reinterpret_cast<void*>(1);
    const HRESULT result = object->QueryInterface(c.iid, &face);
    if (c.offered) {
        EXPECT_EQ(result, S_OK);
        ASSERT_NE(face, nullptr);
        // The caller's ComPtr holds one reference, the successful query adds a second and this
        // call a third.
        EXPECT_EQ(object->AddRef(), 3u);
        // Gives back the query's reference through the face it returned, which shows that the face
        // and the object share one count.
        static_cast<IUnknown*>(face)->Release();
    } else {
        EXPECT_EQ(result, E_NOINTERFACE);
        EXPECT_EQ(face, nullptr);
        // A refused query must add nothing, so this call only brings the count from 1 to 2.
        EXPECT_EQ(object->AddRef(), 2u);
    }
    // Undoes the AddRef of either branch and leaves the caller's single reference, so the object
    // is not deleted here.
    EXPECT_EQ(object->Release(), 1u);
}

// Takes ownership of the string: copies it by its stored length, so zeros inside would survive,
// and then frees it. Null gives an empty string.
std::u16string takeString(BSTR text) {
    const std::u16string result = text == nullptr ? u"" : std::u16string(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

// ---------------------------------------------------------------- open callback

class OpenCallbackTest : public ScriptedEngineTest {
protected:
    // The default name is the current directory, which exists in each run, so tests that don't
    // care about the archive file need not create one.
    ComPtr<OpenCallback> makeCallback(const std::u16string& name = u".") {
        return ComPtr<OpenCallback>(new OpenCallback(m_handler, name));
    }

    // Asks with a fresh, empty value, so a property the callback does not supply comes back empty.
    // The status must be S_OK even then.
    static BitPropVariant property(OpenCallback* callback, PROPID id) {
        BitPropVariant value;
        EXPECT_EQ(callback->GetProperty(id, &value), S_OK);
        return value;
    }

    TestHandler m_handler{m_library};
};

class OpenCallbackInterfaces : public OpenCallbackTest, public ::testing::WithParamInterface<InterfaceCase> {};

// The temporary ComPtr lives until the end of the full expression, so the object stays alive while
// the helper runs.
TEST_P(OpenCallbackInterfaces, AnswersItsTable) { expectInterfaceAnswer(makeCallback().get(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Ids, OpenCallbackInterfaces,
    ::testing::Values(InterfaceCase{"IUnknown", IID_IUnknown, true},
                      InterfaceCase{"IArchiveOpenVolumeCallback", IID_IArchiveOpenVolumeCallback, true},
                      InterfaceCase{"IArchiveOpenSetSubArchiveName", IID_IArchiveOpenSetSubArchiveName, true},
                      InterfaceCase{"ICryptoGetTextPassword", IID_ICryptoGetTextPassword, true},
                      InterfaceCase{"IArchiveOpenCallback", IID_IArchiveOpenCallback, false},
                      InterfaceCase{"IProgress", IID_IProgress, false},
                      InterfaceCase{"IArchiveExtractCallback", IID_IArchiveExtractCallback, false}),
    caseName);

// An object must give one fixed address for IUnknown. Several bases mean several possible
// addresses, so the test compares them as plain pointers and pins which base is used.
TEST_F(OpenCallbackTest, UnknownIsTheVolumeCallbackFace) {
    const auto callback = makeCallback();
    ComPtr<IUnknown> unknown;
    ComPtr<IArchiveOpenVolumeCallback> volume;
    ASSERT_EQ(callback->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    ASSERT_EQ(callback->QueryInterface(IID_IArchiveOpenVolumeCallback, volume.putVoid()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(volume.get()));
}

// Progress calls may carry null for either pointer, so both a call without values and a call with
// one are tried.
TEST_F(OpenCallbackTest, FreshCallbackHasNoErrorAndIgnoresProgress) {
    const auto callback = makeCallback();
    EXPECT_EQ(callback->errorMessage(), u"");
    EXPECT_EQ(callback->SetTotal(nullptr, nullptr), S_OK);
    const UInt64 files = 1;
    EXPECT_EQ(callback->SetCompleted(&files, nullptr), S_OK);
}

TEST_F(OpenCallbackTest, CurrentDirectoryIsDescribedAndGivesNoStream) {
    const auto callback = makeCallback();
    EXPECT_EQ(property(callback.get(), kpidName).getString(), u".");
    EXPECT_EQ(property(callback.get(), kpidIsDir).boolVal, VARIANT_TRUE);
    const BitPropVariant attributes = property(callback.get(), kpidAttrib);
    EXPECT_EQ(attributes.vt, VT_UI4);
    // Tests the one bit rather than the whole value, since a directory may carry other attributes
    // too.
    EXPECT_NE(attributes.ulVal & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(property(callback.get(), kpidSize).vt, VT_UI8);
    EXPECT_EQ(property(callback.get(), kpidMTime).vt, VT_FILETIME);
    EXPECT_TRUE(property(callback.get(), kpidPath).isEmpty());
    // An id the callback does not know is answered like a known one without a value: S_OK and an
    // empty variant.
    EXPECT_TRUE(property(callback.get(), 95).isEmpty());

    IInStream* stream = reinterpret_cast<IInStream*>(1);
    EXPECT_EQ(callback->GetStream(u"x.002", &stream), S_FALSE);
    EXPECT_EQ(stream, nullptr);
    // The marker is set again because the call before has already nulled the pointer.
    stream = reinterpret_cast<IInStream*>(1);
    EXPECT_EQ(callback->GetStream(nullptr, &stream), S_FALSE);
    EXPECT_EQ(stream, nullptr);
}

// The value passed in already owns a string. The first request must replace it, and the second,
// for a property without an answer, must leave the value empty instead of keeping the old text.
TEST_F(OpenCallbackTest, PropertyAnswerReplacesAStringTheEngineLeftInTheValue) {
    const auto callback = makeCallback();
    BitPropVariant value(u"left over");
    EXPECT_EQ(callback->GetProperty(kpidName, &value), S_OK);
    EXPECT_EQ(value.getString(), u".");
    EXPECT_EQ(callback->GetProperty(kpidPath, &value), S_OK);
    EXPECT_TRUE(value.isEmpty());
}

// The file on disk exists and could supply a size and a stream. Once the sub-archive name is set,
// the callback must answer the name alone and refuse streams, even for the name of the real file.
TEST_F(OpenCallbackTest, SubArchiveNameTakesOverTheAnswers) {
    TempDir dir;
    const auto file = dir.write("outer.bin", bytes("outer"));
    const auto callback = makeCallback(wide(file.string()));
    EXPECT_EQ(callback->SetSubArchiveName(u"inner.tar"), S_OK);
    EXPECT_EQ(property(callback.get(), kpidName).getString(), u"inner.tar");
    EXPECT_TRUE(property(callback.get(), kpidSize).isEmpty());
    EXPECT_TRUE(property(callback.get(), kpidIsDir).isEmpty());
    IInStream* stream = nullptr;
    EXPECT_EQ(callback->GetStream(nullptr, &stream), S_FALSE);
    EXPECT_EQ(callback->GetStream(u"outer.bin", &stream), S_FALSE);
    EXPECT_EQ(stream, nullptr);
}

// The constructor itself throws, so no callback exists afterwards. Error 2 is expected as the
// status 0x80070002, and the message must quote the path.
TEST_F(OpenCallbackTest, UnknownNameIsRefusedAtConstruction) {
    TempDir dir;
    const std::u16string missing = wide((dir.path() / "missing.7z").string());
    EXPECT_TRUE(throwsBitException([&] { makeCallback(missing); }, "Invalid path '" + narrow(missing) + "'!",
                                   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
}

TEST_F(OpenCallbackTest, PasswordRequestWithoutPasswordIsAborted) {
    const auto callback = makeCallback();
    // A marker again: the abort has to store null, so that the engine never frees a bad pointer.
    BSTR password = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(callback->CryptoGetTextPassword(&password), E_ABORT);
    EXPECT_EQ(password, nullptr);
    EXPECT_EQ(callback->errorMessage(), u"Password is not defined");
}

TEST_F(OpenCallbackTest, PasswordComesFromTheProvider) {
    m_handler.setPasswordProvider([] { return std::u16string(u"provided"); });
    const auto callback = makeCallback();
    BSTR password = nullptr;
    EXPECT_EQ(callback->CryptoGetTextPassword(&password), S_OK);
    EXPECT_EQ(takeString(password), u"provided");
    EXPECT_EQ(callback->errorMessage(), u"");
}

// An empty answer counts as no password, with the same status and message as when no provider is
// set.
TEST_F(OpenCallbackTest, EmptyProviderAnswerIsAborted) {
    m_handler.setPasswordProvider([] { return std::u16string(); });
    const auto callback = makeCallback();
    BSTR password = nullptr;
    EXPECT_EQ(callback->CryptoGetTextPassword(&password), E_ABORT);
    EXPECT_EQ(callback->errorMessage(), u"Password is not defined");
}

// The provider's exception has to end inside the callback and become a status, with no string
// handed out.
TEST_F(OpenCallbackTest, ThrowingProviderDoesNotCrossTheBoundary) {
    m_handler.setPasswordProvider([]() -> std::u16string { throw std::runtime_error("provider failed"); });
    const auto callback = makeCallback();
    BSTR password = nullptr;
    EXPECT_EQ(callback->CryptoGetTextPassword(&password), E_ABORT);
    EXPECT_EQ(password, nullptr);
}

TEST_F(OpenCallbackTest, HandlerPasswordWinsAndEndsAtItsFirstZero) {
    // The length is given because the text has a zero inside: seven units in all, of which the two
    // before the zero are expected back. Without the length the string would already end there and
    // the cut would go untested.
    TestHandler handler(m_library, arc::BitFormats::Automatic, std::u16string(u"pw\0tail", 7));
    // Both sources are set, so the result shows that the handler's own password goes first.
    handler.setPasswordProvider([] { return std::u16string(u"provided"); });
    const ComPtr<OpenCallback> callback(new OpenCallback(handler, u"."));
    BSTR password = nullptr;
    EXPECT_EQ(callback->CryptoGetTextPassword(&password), S_OK);
    EXPECT_EQ(takeString(password), u"pw");
}

// ------------------------------------------------- open callback over real files

class OpenCallbackFilesTest : public OpenCallbackTest {
protected:
    // Reads in pieces of 64 bytes until a read delivers nothing or fails. A failure therefore
    // shows up as shorter text, which the comparison in the test catches.
    static std::string readAll(IInStream* stream) {
        std::string text;
        char buffer[64];
        UInt32 read = 0;
        while (stream->Read(buffer, sizeof buffer, &read) == S_OK && read > 0) {
            text.append(buffer, read);
        }
        return text;
    }

    TempDir m_dir;
};

TEST_F(OpenCallbackFilesTest, DescribesTheArchiveFile) {
    const auto file = m_dir.write("a.7z.001", bytes("first volume"));
    const auto callback = makeCallback(wide(file.string()));
    EXPECT_EQ(property(callback.get(), kpidName).getString(), u"a.7z.001");
    // The text written above is twelve bytes long.
    EXPECT_EQ(property(callback.get(), kpidSize).getUInt64(), 12u);
    EXPECT_FALSE(property(callback.get(), kpidIsDir).getBool());
}

TEST_F(OpenCallbackFilesTest, GivesTheArchiveFileAndVolumesBesideIt) {
    const auto first = m_dir.write("a.7z.001", bytes("first volume"));
    m_dir.write("a.7z.002", bytes("second volume"));
    const auto callback = makeCallback(wide(first.string()));

    ComPtr<IInStream> own;
    // A null name asks for the archive file itself; a name asks for a volume in the same folder.
    ASSERT_EQ(callback->GetStream(nullptr, own.put()), S_OK);
    EXPECT_EQ(readAll(own.get()), "first volume");

    ComPtr<IInStream> next;
    ASSERT_EQ(callback->GetStream(u"a.7z.002", next.put()), S_OK);
    EXPECT_EQ(readAll(next.get()), "second volume");
    // The stream handed out must offer the size interface as well, not just reading and seeking.
    ComPtr<IStreamGetSize> size;
    EXPECT_EQ(next->QueryInterface(IID_IStreamGetSize, size.putVoid()), S_OK);
}

TEST_F(OpenCallbackFilesTest, MissingOrFolderVolumeGivesNoStream) {
    const auto first = m_dir.write("a.7z.001", bytes("first volume"));
    // A folder with a volume's name exists on disk, so a test for mere existence would wrongly
    // accept it.
    std::filesystem::create_directory(m_dir.path() / "a.7z.003");
    const auto callback = makeCallback(wide(first.string()));
    IInStream* stream = reinterpret_cast<IInStream*>(1);
    EXPECT_EQ(callback->GetStream(u"a.7z.002", &stream), S_FALSE);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(callback->GetStream(u"a.7z.003", &stream), S_FALSE);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(OpenCallbackFilesTest, BareArchiveNameFindsVolumesInTheCurrentDirectory) {
    m_dir.write("b.001", bytes("one"));
    m_dir.write("b.002", bytes("two"));
    // The current directory belongs to the whole process, so it is saved here and restored for the
    // tests that follow.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path());
    ComPtr<IInStream> next;
    HRESULT result = E_FAIL;
    {
        const auto callback = makeCallback(u"b.001");
        result = callback->GetStream(u"b.002", next.put());
    }
    // Restored before the assertion, because a failing ASSERT leaves the function at once and
    // would skip it.
    std::filesystem::current_path(previous);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(readAll(next.get()), "two");
}

// The file must exist while the callback is built, since a missing name is refused there, and is
// removed only afterwards. Unlike a missing volume, which gives S_FALSE, a missing archive file is
// reported as an error.
TEST_F(OpenCallbackFilesTest, VanishedArchiveFileAnswersTheSystemError) {
    const auto file = m_dir.write("gone.7z", bytes("soon gone"));
    const auto callback = makeCallback(wide(file.string()));
    std::filesystem::remove(file);
    IInStream* stream = reinterpret_cast<IInStream*>(1);
    EXPECT_EQ(callback->GetStream(nullptr, &stream), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(stream, nullptr);
}

// ------------------------------------------------------------ extract callbacks

class ExtractCallbackTest : public ScriptedEngineTest {
protected:
    void SetUp() override {
        ScriptedEngineTest::SetUp();
        // The tests below refer to these by index: 0 is a file with a path, 1 is a folder and 2
        // has no properties at all.
        script().items = {scripted::fileItem(u"dir/file.txt", bytes("payload")), scripted::folderItem(u"dir"),
                          scripted::Item{}};
    }

    // The input archive is opened lazily so that each case can script first.
    BufferExtractCallback& callback() {
        // The first call opens the archive and builds the callback; later calls return the same
        // object. Changes to the script that must affect opening have to come before it. The
        // archive is made first because the callback is constructed from it.
        if (!m_archive) {
            m_archive = std::make_unique<arc::BitInputArchive>(m_handler, m_data);
            m_callback = ComPtr<BufferExtractCallback>(new BufferExtractCallback(m_handler, *m_archive, m_buffers));
        }
        return *m_callback.get();
    }

    // Undoes the set-up in reverse: the callback goes before the archive it was given, and both go
    // before the base fixture is taken down. Resetting is harmless when a test never called
    // callback().
    void TearDown() override {
        m_callback.reset();
        m_archive.reset();
        ScriptedEngineTest::TearDown();
    }

    TestHandler m_handler{m_library, arc::BitFormats::SevenZip};
    const std::vector<Byte> m_data = bytes("scripted archive");
    arc::BufferMap m_buffers;
    std::unique_ptr<arc::BitInputArchive> m_archive;
    ComPtr<BufferExtractCallback> m_callback;
};

class ExtractCallbackInterfaces : public ExtractCallbackTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(ExtractCallbackInterfaces, AnswersItsTable) { expectInterfaceAnswer(&callback(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Ids, ExtractCallbackInterfaces,
    ::testing::Values(InterfaceCase{"IUnknown", IID_IUnknown, true},
                      InterfaceCase{"IArchiveExtractCallback", IID_IArchiveExtractCallback, true},
                      InterfaceCase{"ICompressProgressInfo", IID_ICompressProgressInfo, true},
                      InterfaceCase{"ICryptoGetTextPassword", IID_ICryptoGetTextPassword, true},
                      InterfaceCase{"IProgress", IID_IProgress, false},
                      InterfaceCase{"IArchiveOpenCallback", IID_IArchiveOpenCallback, false}),
    caseName);

// IUnknown must have one fixed address, and the last check pins it to the IArchiveExtractCallback
// base of the object.
TEST_F(ExtractCallbackTest, UnknownIsTheExtractCallbackFace) {
    ComPtr<IUnknown> unknown;
    ComPtr<IArchiveExtractCallback> extract;
    ASSERT_EQ(callback().QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
    ASSERT_EQ(callback().QueryInterface(IID_IArchiveExtractCallback, extract.putVoid()), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(extract.get()));
    EXPECT_EQ(extract.get(), static_cast<IArchiveExtractCallback*>(&callback()));
}

TEST_F(ExtractCallbackTest, StreamCollectsUnderThePathAndIsHeldUntilTheResult) {
    ComPtr<ISequentialOutStream> out;
    ASSERT_EQ(callback().GetStream(0, out.put(), engine::kExtract), S_OK);
    ASSERT_TRUE(out);
    UInt32 written = 0;
    ASSERT_EQ(out->Write("abc", 3, &written), S_OK);
    // The bytes are in the map right after the write, before any result is reported, so nothing is
    // held back in the stream.
    ASSERT_EQ(m_buffers.count(u"dir/file.txt"), 1u);
    EXPECT_EQ(m_buffers.at(u"dir/file.txt"), bytes("abc"));

    // One reference here, one kept by the callback.
    EXPECT_EQ(out->AddRef(), 3u);
    out->Release();
    // Reporting the result makes the callback drop its reference, so the next AddRef gives 2 where
    // it gave 3 before.
    EXPECT_EQ(callback().SetOperationResult(engine::kOK), S_OK);
    EXPECT_EQ(out->AddRef(), 2u);
    out->Release();
}

TEST_F(ExtractCallbackTest, NextStreamRequestDropsThePreviousStream) {
    ComPtr<ISequentialOutStream> first;
    ASSERT_EQ(callback().GetStream(0, first.put(), engine::kExtract), S_OK);
    ComPtr<ISequentialOutStream> second;
    ASSERT_EQ(callback().GetStream(2, second.put(), engine::kExtract), S_OK);
    // If the callback still held the first stream this would be 3: the test's own reference, the
    // callback's and this one.
    EXPECT_EQ(first->AddRef(), 2u);
    first->Release();
}

// Item 2 has no path, so its data goes under a fixed name instead of an empty key.
TEST_F(ExtractCallbackTest, ItemWithoutPathIsCollectedAsContent) {
    ComPtr<ISequentialOutStream> out;
    ASSERT_EQ(callback().GetStream(2, out.put(), engine::kExtract), S_OK);
    EXPECT_TRUE(out);
    EXPECT_EQ(m_buffers.count(u"[Content]"), 1u);
}

// No stream is a normal answer here, with S_OK and a null pointer. The empty map shows that these
// requests do not even create an entry, which would otherwise look like an extracted empty file.
TEST_F(ExtractCallbackTest, TestModeAndFoldersGetNoStream) {
    ISequentialOutStream* out = reinterpret_cast<ISequentialOutStream*>(1);
    EXPECT_EQ(callback().GetStream(0, &out, engine::kTest), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(callback().GetStream(0, &out, engine::kSkip), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(callback().GetStream(1, &out, engine::kExtract), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(m_buffers.empty());
}

// A path that is present but not a string is an error, not a missing path, so the item must not
// end up under the fallback name.
TEST_F(ExtractCallbackTest, PathOfAnotherKindFails) {
    script().items[0].properties[kpidPath] = scripted::number(VT_UI4, 9);
    ISequentialOutStream* out = reinterpret_cast<ISequentialOutStream*>(1);
    EXPECT_EQ(callback().GetStream(0, &out, engine::kExtract), E_FAIL);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(m_buffers.empty());
}

TEST_F(ExtractCallbackTest, FailedPropertyQueryAnswersOutOfMemory) {
    // S_FALSE is a success code by its sign, so this shows that the callback accepts nothing but
    // S_OK from a property query.
    script().itemPropertyResults[{0, kpidPath}] = S_FALSE;
    ISequentialOutStream* out = nullptr;
    EXPECT_EQ(callback().GetStream(0, &out, engine::kExtract), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

// The wrong kind is answered differently here than for the path, which gives E_FAIL; the two
// statuses are pinned separately.
TEST_F(ExtractCallbackTest, FolderFlagOfAnotherKindAnswersOutOfMemory) {
    script().items[0].properties[kpidIsDir] = scripted::number(VT_UI4, 1);
    ISequentialOutStream* out = nullptr;
    EXPECT_EQ(callback().GetStream(0, &out, engine::kExtract), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

// A result number from the engine and the text it must leave behind.
struct ResultCase {
    Int32 result;
    const char16_t* message;
};

class ExtractCallbackResults : public ExtractCallbackTest, public ::testing::WithParamInterface<ResultCase> {};

// A failure is both returned as a status and kept as text, and each row starts with a fresh
// callback, so no earlier failure can influence it.
TEST_P(ExtractCallbackResults, FailureIsCountedAndNamed) {
    EXPECT_EQ(callback().SetOperationResult(GetParam().result), E_FAIL);
    EXPECT_EQ(callback().errorMessage(), GetParam().message);
}

// Results 1 to 3 have texts of their own; 4, 9 and the negative value cover the common fallback
// text.
INSTANTIATE_TEST_SUITE_P(Results, ExtractCallbackResults,
                         ::testing::Values(ResultCase{1, u"Unsupported Method"}, ResultCase{2, u"Data Error"},
                                           ResultCase{3, u"CRC Failed"}, ResultCase{4, u"Unknown Error"},
                                           ResultCase{9, u"Unknown Error"}, ResultCase{-1, u"Unknown Error"}),
                         [](const auto& info) { return archive_tests::resultName(info.param.result); });

// A good result before any failure passes. After the first failure even a good result returns
// E_FAIL, and it leaves the text of the latest failure in place, here that of the second one.
TEST_F(ExtractCallbackTest, OnceFailedEveryLaterResultFailsAndTheLastTextStays) {
    EXPECT_EQ(callback().errorMessage(), u"");
    EXPECT_EQ(callback().SetOperationResult(engine::kOK), S_OK);
    EXPECT_EQ(callback().SetOperationResult(engine::kDataError), E_FAIL);
    EXPECT_EQ(callback().SetOperationResult(engine::kCRCError), E_FAIL);
    EXPECT_EQ(callback().errorMessage(), u"CRC Failed");
    EXPECT_EQ(callback().SetOperationResult(engine::kOK), E_FAIL);
    EXPECT_EQ(callback().errorMessage(), u"CRC Failed");
}

TEST_F(ExtractCallbackTest, PasswordRequestWithoutPasswordFails) {
    BSTR password = reinterpret_cast<BSTR>(1);
    // The status differs from the open callback, which answers the same situation with E_ABORT;
    // the message is the same.
    EXPECT_EQ(callback().CryptoGetTextPassword(&password), E_FAIL);
    EXPECT_EQ(password, nullptr);
    EXPECT_EQ(callback().errorMessage(), u"Password is not defined");
}

TEST_F(ExtractCallbackTest, PasswordComesFromHandlerBeforeProvider) {
    m_handler.setPasswordProvider([] { return std::u16string(u"provided"); });
    BSTR password = nullptr;
    EXPECT_EQ(callback().CryptoGetTextPassword(&password), S_OK);
    EXPECT_EQ(takeString(password), u"provided");

    // The same callback is asked again after the handler gets its own password, so the password
    // must be looked up at each request and not remembered from the first.
    m_handler.assignPassword(u"own");
    EXPECT_EQ(callback().CryptoGetTextPassword(&password), S_OK);
    EXPECT_EQ(takeString(password), u"own");
    EXPECT_EQ(callback().errorMessage(), u"");
}

TEST_F(ExtractCallbackTest, ProgressReachesTheFilledSlotsOnly) {
    std::vector<std::uint64_t> totals;
    std::vector<std::uint64_t> progress;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ratios;
    // The first round runs with no slots filled, where each call must simply succeed.
    EXPECT_EQ(callback().SetTotal(5), S_OK);
    const UInt64 in = 3;
    const UInt64 out = 9;
    EXPECT_EQ(callback().SetCompleted(&in), S_OK);
    EXPECT_EQ(callback().SetRatioInfo(&in, &out), S_OK);

    m_handler.setTotalHandler([&](std::uint64_t value) { totals.push_back(value); });
    m_handler.setProgressHandler([&](std::uint64_t value) { progress.push_back(value); });
    m_handler.setRatioHandler([&](std::uint64_t a, std::uint64_t b) { ratios.emplace_back(a, b); });
    EXPECT_EQ(callback().SetTotal(5), S_OK);
    // A null value must not reach a slot. Of the two SetCompleted calls and the three SetRatioInfo
    // calls in this round, only the last of each has all its values, so one entry is expected in
    // each list.
    EXPECT_EQ(callback().SetCompleted(nullptr), S_OK);
    EXPECT_EQ(callback().SetCompleted(&in), S_OK);
    EXPECT_EQ(callback().SetRatioInfo(nullptr, &out), S_OK);
    EXPECT_EQ(callback().SetRatioInfo(&in, nullptr), S_OK);
    EXPECT_EQ(callback().SetRatioInfo(&in, &out), S_OK);
    EXPECT_EQ(callback().PrepareOperation(engine::kExtract), S_OK);

    EXPECT_EQ(totals, std::vector<std::uint64_t>{5});
    EXPECT_EQ(progress, std::vector<std::uint64_t>{3});
    ASSERT_EQ(ratios.size(), 1u);
    EXPECT_EQ(ratios[0], std::make_pair(std::uint64_t{3}, std::uint64_t{9}));
}

// An exception from a slot is turned into a status inside the callback instead of passing through
// the engine.
TEST_F(ExtractCallbackTest, ThrowingSlotBecomesAFailureStatus) {
    m_handler.setTotalHandler([](std::uint64_t) { throw std::runtime_error("slot failed"); });
    EXPECT_EQ(callback().SetTotal(1), E_FAIL);
}

}  // namespace
