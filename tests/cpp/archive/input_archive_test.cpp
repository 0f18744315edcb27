// BitInputArchive and BitArchiveInfo over the scripted engine: the open
// sequence, the queries and the listing, with every failure path.
#include <gtest/gtest.h>

#include "archive/bit_archive_info.h"
#include "archive/bit_input_archive.h"
#include "archive/buffer_extract_callback.h"
#include "scripted_fixture.h"

namespace {

using arc::BitArchiveInfo;
using arc::BitInputArchive;
using archive_tests::bytes;
using archive_tests::ScriptedEngineTest;
using archive_tests::TestHandler;
using archive_tests::throwsBitException;

// Opens in-memory archives through a scripted engine and checks what the classes ask of it and how
// they turn its answers into values or exceptions. A test sets replies in script(), runs
// BitInputArchive or BitArchiveInfo, then reads the recorded calls from log(). Replies that should
// affect the open must be set before construction, because the constructor performs it; later
// changes reach later queries. The bytes here are the input from which the automatic format
// settles on Zip.
const std::vector<Byte> kZipBytes = {'P', 'K', 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00};

class InputArchiveTest : public ScriptedEngineTest {
protected:
    // A fixed format means m_data needs no recognizable signature: detection is not involved
    // unless a test uses the Automatic handler.
    TestHandler m_handler{m_library, arc::BitFormats::SevenZip};
    const std::vector<Byte> m_data = bytes("scripted archive bytes");
};

TEST_F(InputArchiveTest, OpensTheBufferInPlaceWithTheHandlersFormat) {
    const BitInputArchive archive(m_handler, m_data);
    // ASSERT stops the test before element 0 of an empty list could be read.
    ASSERT_EQ(log().createdClassIds.size(), 1u);
    EXPECT_EQ(log().createdClassIds[0], arc::BitFormats::SevenZip.classId());
    EXPECT_EQ(log().openedBytes, m_data);
    EXPECT_FALSE(log().maxCheckStartGiven);
    // The engine found the volume, sub-archive name and password faces.
    EXPECT_EQ(log().openCallbackQueries, 2);
    // Counted while the archive is still in scope, so exactly one engine object must be alive.
    EXPECT_EQ(log().liveArchives, 1);
}

TEST_F(InputArchiveTest, AutomaticFormatIsDetectedFromTheBytes) {
    const TestHandler automatic(m_library);
    const BitInputArchive archive(automatic, kZipBytes);
    ASSERT_EQ(log().createdClassIds.size(), 1u);
    // The engine is asked for the detected Zip class; Automatic itself is not passed on as a class
    // to create.
    EXPECT_EQ(log().createdClassIds[0], arc::BitFormats::Zip.classId());
}

TEST_F(InputArchiveTest, EmptyBufferFailsInDetectionBeforeAnyEngineObject) {
    const TestHandler automatic(m_library);
    const std::vector<Byte> empty;
    EXPECT_TRUE(throwsBitException([&] { BitInputArchive(automatic, empty); },
                                   "Cannot detect the format of the file", E_FAIL));
    // The empty list fixes the order: detection fails first, so no engine object is created that
    // would need releasing.
    EXPECT_TRUE(log().createdClassIds.empty());
}

TEST_F(InputArchiveTest, FactoryRefusalIsReported) {
    script().createResult = CLASS_E_CLASSNOTAVAILABLE;
    EXPECT_TRUE(throwsBitException([&] { BitInputArchive(m_handler, m_data); }, "Cannot get class object",
                                   CLASS_E_CLASSNOTAVAILABLE));
}

TEST_F(InputArchiveTest, OpenRefusalNamesTheCurrentDirectoryWithCode110) {
    // S_FALSE is a success code to the SUCCEEDED macro, yet it must count as a refusal here. The
    // open therefore has to be tested against S_OK itself.
    script().openResult = S_FALSE;
    EXPECT_TRUE(throwsBitException([&] { BitInputArchive(m_handler, m_data); }, "Cannot open archive '.'", 110));
}

// The fixed code says only that the open failed; the engine's own answer,
// which tells why, travels beside it.
TEST_F(InputArchiveTest, OpenRefusalKeepsTheEnginesAnswer) {
    for (const HRESULT answer : {S_FALSE, E_OUTOFMEMORY, E_ABORT}) {
        script().openResult = answer;
        try {
            BitInputArchive(m_handler, m_data);
            // Without this line, an open that wrongly succeeded would skip the catch block and the
            // test would pass.
            ADD_FAILURE() << "the open did not fail";
        } catch (const arc::BitOpenException& error) {
            EXPECT_STREQ(error.what(), "Cannot open archive '.'");
            EXPECT_EQ(error.code(), 110);
            EXPECT_EQ(error.engineResult(), answer);
        }
    }
}

TEST_F(InputArchiveTest, PasswordDuringOpenIsAbortedAndTheOpenFails) {
    script().askPasswordOnOpen = true;
    EXPECT_TRUE(throwsBitException([&] { BitInputArchive(m_handler, m_data); }, "Cannot open archive '.'", 110));
    ASSERT_EQ(log().passwordAnswers.size(), 1u);
    // With neither a password nor a provider, the callback answers the engine's request with
    // E_ABORT. The caller sees the general open error, not a password error.
    EXPECT_EQ(log().passwordAnswers[0], E_ABORT);
}

TEST_F(InputArchiveTest, PasswordDuringOpenComesFromTheProvider) {
    script().askPasswordOnOpen = true;
    // The provider must be set before the archive is constructed, because the engine asks for the
    // password during the open.
    m_handler.setPasswordProvider([] { return std::u16string(u"open sesame"); });
    const BitInputArchive archive(m_handler, m_data);
    ASSERT_EQ(log().passwords.size(), 1u);
    EXPECT_EQ(log().passwords[0], u"open sesame");
}

TEST_F(InputArchiveTest, ItemCountAndItsFailure) {
    script().items.resize(4);
    const BitInputArchive archive(m_handler, m_data);
    EXPECT_EQ(archive.itemCount(), 4u);
    // Changed after a successful count on the same archive. The second call still fails, so the
    // count is fetched from the engine again and not cached.
    script().countResult = E_ABORT;
    EXPECT_TRUE(throwsBitException([&] { archive.itemCount(); },
                                   "Could not retrieve the number of items in the archive", E_ABORT));
}

TEST_F(InputArchiveTest, ArchivePropertyAndItsFailures) {
    script().archiveProperties[kpidPath] = scripted::text(u"whole");
    // Ids 40 and 41 get a failing result each. S_FALSE throws just as E_FAIL does, and the
    // exception carries the engine's own code.
    script().archivePropertyResults[40] = S_FALSE;
    script().archivePropertyResults[41] = E_FAIL;
    const BitInputArchive archive(m_handler, m_data);
    EXPECT_EQ(archive.archiveProperty(kpidPath).getString(), u"whole");
    // A property with no scripted value comes back empty with no exception; absence and failure
    // are kept apart.
    EXPECT_TRUE(archive.archiveProperty(kpidSize).isEmpty());
    EXPECT_TRUE(throwsBitException([&] { archive.archiveProperty(40); }, "Could not retrieve archive property",
                                   S_FALSE));
    EXPECT_TRUE(throwsBitException([&] { archive.archiveProperty(41); }, "Could not retrieve archive property",
                                   E_FAIL));
}

TEST_F(InputArchiveTest, ItemPropertyAndItsFailures) {
    script().items = {scripted::fileItem(u"a.txt", bytes("a")), scripted::fileItem(u"b.txt", bytes("b"))};
    // The key is the item index, then the property id, so this fails property 77 of the second
    // item alone.
    script().itemPropertyResults[{1, 77}] = S_FALSE;
    const BitInputArchive archive(m_handler, m_data);
    EXPECT_EQ(archive.itemProperty(1, kpidPath).getString(), u"b.txt");
    EXPECT_TRUE(archive.itemProperty(1, 76).isEmpty());
    EXPECT_TRUE(throwsBitException([&] { archive.itemProperty(1, 77); },
                                   "Could not retrieve property for item at index 1", S_FALSE));
    // The index is above 2147483647, the signed 32-bit maximum. Formatted as signed it would read
    // -294967296, so the message must keep it unsigned. The archive has two items and the engine
    // itself rejects the index.
    EXPECT_TRUE(throwsBitException([&] { archive.itemProperty(4000000000u, kpidPath); },
                                   "Could not retrieve property for item at index 4000000000", E_INVALIDARG));
}

TEST_F(InputArchiveTest, FolderTestByKind) {
    script().items = {scripted::folderItem(u"dir"), scripted::fileItem(u"f", {}), scripted::Item{},
                      scripted::Item{}};
    // The usual COM true is -1, but 1 must count as true as well: the test is for nonzero.
    script().items[2].properties[kpidIsDir] = scripted::number(VT_BOOL, 1);
    // A number is not converted to a bool, even when it is 1; the wrong type throws.
    script().items[3].properties[kpidIsDir] = scripted::number(VT_UI4, 1);
    const BitInputArchive archive(m_handler, m_data);
    EXPECT_TRUE(archive.itemIsFolder(0));
    EXPECT_FALSE(archive.itemIsFolder(1));
    EXPECT_TRUE(archive.itemIsFolder(2));
    EXPECT_TRUE(throwsBitException([&] { archive.itemIsFolder(3); }, "BitPropVariant is not a bool", E_FAIL));
    // Without the property the item counts as a file, and no exception is thrown.
    script().items[1].properties.erase(kpidIsDir);
    EXPECT_FALSE(archive.itemIsFolder(1));
}

TEST_F(InputArchiveTest, EmptyIndexListExtractsEveryItem) {
    script().items = {scripted::fileItem(u"one", bytes("1")), scripted::fileItem(u"two", bytes("22"))};
    const BitInputArchive archive(m_handler, m_data);
    arc::BufferMap buffers;
    // The callback is given the buffers map, which is declared first and so outlives it. It stores
    // the data under the item's path.
    const ComPtr<arc::BufferExtractCallback> callback(new arc::BufferExtractCallback(m_handler, archive, buffers));
    // An empty list means everything, not nothing: the engine receives a null index pointer with
    // the kAllItems count. Callers with an empty selection must not call this expecting no work.
    archive.extractItems({}, callback.get());
    EXPECT_TRUE(log().extractListNull);
    EXPECT_EQ(log().extractCount, engine::kAllItems);
    EXPECT_EQ(log().testMode, 0);
    ASSERT_EQ(buffers.size(), 2u);
    EXPECT_EQ(buffers.at(u"one"), bytes("1"));
    EXPECT_EQ(buffers.at(u"two"), bytes("22"));
}

TEST_F(InputArchiveTest, FailedExtractionThrowsTheRecordedText) {
    script().items = {scripted::fileItem(u"one", bytes("1")), scripted::fileItem(u"two", bytes("22"))};
    // The second item fails while the first is fine. The engine reports this per item to the
    // callback, and extractItems then throws the text recorded there, with E_FAIL as the code.
    script().items[1].operationResult = engine::kDataError;
    const BitInputArchive archive(m_handler, m_data);
    arc::BufferMap buffers;
    const ComPtr<arc::BufferExtractCallback> callback(new arc::BufferExtractCallback(m_handler, archive, buffers));
    EXPECT_TRUE(throwsBitException([&] { archive.extractItems({0, 1}, callback.get()); }, "Data Error", E_FAIL));
    EXPECT_FALSE(log().extractListNull);
    // A list that is not empty reaches the engine as given, even when it happens to name all the
    // items.
    EXPECT_EQ(log().extractIndices, (std::vector<UInt32>{0, 1}));
}

// ------------------------------------------------------------------ archive info

class ArchiveInfoTest : public ScriptedEngineTest {
protected:
    const std::vector<Byte> m_data = bytes("scripted archive bytes");
};

TEST_F(ArchiveInfoTest, ListsArchivePropertiesFromZeroTo95) {
    script().archiveProperties[kpidPath] = scripted::text(u"archive");
    script().archiveProperties[0] = scripted::number(VT_UI4, 1);
    script().archiveProperties[95] = scripted::number(VT_UI8, 2);
    // Id 96 has a value but lies one past the last id asked for, so it must be missing from the
    // map. The range 0 to 95 makes 96 queries; three give values, and the empty answers are left
    // out.
    script().archiveProperties[96] = scripted::number(VT_UI8, 3);
    const BitArchiveInfo info(m_library, m_data, arc::BitFormats::SevenZip, u"");
    const arc::BitPropertyMap properties = info.archivePropertyMap();
    ASSERT_EQ(properties.size(), 3u);
    EXPECT_EQ(properties.at(0).getUInt64(), 1u);
    EXPECT_EQ(properties.at(kpidPath).getString(), u"archive");
    EXPECT_EQ(properties.at(95).getUInt64(), 2u);
    EXPECT_EQ(log().archivePropertyQueries, 96u);
}

TEST_F(ArchiveInfoTest, ArchivePropertyFailureGivesNoPartialMap) {
    // Id 50 lies inside the range, so the failure comes after earlier ids were read. The exception
    // replaces the whole map.
    script().archivePropertyResults[50] = S_FALSE;
    const BitArchiveInfo info(m_library, m_data, arc::BitFormats::SevenZip, u"");
    EXPECT_TRUE(throwsBitException([&] { info.archivePropertyMap(); }, "Could not retrieve archive property",
                                   S_FALSE));
}

TEST_F(ArchiveInfoTest, EmptyArchiveAsksTheCountOnceAndNoProperty) {
    const BitArchiveInfo info(m_library, m_data, arc::BitFormats::SevenZip, u"");
    EXPECT_TRUE(info.itemList().empty());
    // The single query is the one that answers zero and ends the listing at once.
    EXPECT_EQ(log().countQueries, 1u);
    EXPECT_EQ(log().itemPropertyQueries, 0u);
}

TEST_F(ArchiveInfoTest, ListsEveryItemWithItsNonEmptyProperties) {
    script().items = {scripted::fileItem(u"dir/a.txt", bytes("abc")), scripted::folderItem(u"dir"),
                      scripted::Item{}};
    // This item has a name but no path, and path() falls back to the name below.
    script().items[2].properties[kpidName] = scripted::text(u"named");
    script().items[2].properties[96] = scripted::number(VT_UI4, 1);
    const BitArchiveInfo info(m_library, m_data, arc::BitFormats::SevenZip, u"");
    const std::vector<arc::BitArchiveItem> items = info.itemList();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].index(), 0u);
    EXPECT_EQ(items[0].path(), u"dir/a.txt");
    EXPECT_EQ(items[0].size(), 3u);
    EXPECT_FALSE(items[0].isDir());
    EXPECT_EQ(items[1].index(), 1u);
    EXPECT_TRUE(items[1].isDir());
    EXPECT_EQ(items[2].path(), u"named");
    // Scripted above, yet outside the range the listing reads, so the stored item does not have
    // it. Asking for a property that was not stored gives an empty value.
    EXPECT_TRUE(items[2].getProperty(96).isEmpty());
    EXPECT_TRUE(items[2].getProperty(kpidSize).isEmpty());
    EXPECT_EQ(log().itemPropertyQueries, 96u * 3u);
    // The count is asked before each item and once more to end the loop: 3 + 1 = 4. The empty
    // archive above fits this with 0 + 1 = 1. Caching the count would change both numbers.
    EXPECT_EQ(log().countQueries, 4u);
}

TEST_F(ArchiveInfoTest, TwoListingsAreEqualAndIndependent) {
    script().items = {scripted::fileItem(u"a", bytes("1")), scripted::fileItem(u"b", bytes("22"))};
    const BitArchiveInfo info(m_library, m_data, arc::BitFormats::SevenZip, u"");
    std::vector<arc::BitArchiveItem> first = info.itemList();
    const std::vector<arc::BitArchiveItem> second = info.itemList();
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].index(), second[i].index());
        EXPECT_EQ(first[i].path(), second[i].path());
        EXPECT_EQ(first[i].size(), second[i].size());
    }
    // Changes the first list alone. The second still says "a", so listed items hold their own
    // property values and share none with another listing.
    first[0].setProperty(kpidPath, arc::BitPropVariant(u"changed"));
    EXPECT_EQ(second[0].path(), u"a");
}

TEST_F(ArchiveInfoTest, ItemPropertyFailureGivesNoPartialList) {
    script().items = {scripted::fileItem(u"a", bytes("1")), scripted::fileItem(u"b", bytes("2"))};
    // The first item is read in full before the second fails on its size. The exception drops
    // both, so a caller does not get a shortened list.
    script().itemPropertyResults[{1, kpidSize}] = E_ABORT;
    const BitArchiveInfo info(m_library, m_data, arc::BitFormats::SevenZip, u"");
    EXPECT_TRUE(throwsBitException([&] { info.itemList(); }, "Could not retrieve property for item at index 1",
                                   E_ABORT));
}

TEST_F(ArchiveInfoTest, CountFailureDuringListing) {
    script().items = {scripted::fileItem(u"a", bytes("1"))};
    const BitArchiveInfo info(m_library, m_data, arc::BitFormats::SevenZip, u"");
    // Set after the constructor has returned, so the failure falls in itemList and not in the
    // open.
    script().countResult = E_FAIL;
    EXPECT_TRUE(throwsBitException([&] { info.itemList(); },
                                   "Could not retrieve the number of items in the archive", E_FAIL));
}

TEST_F(ArchiveInfoTest, KeepsTheFormatItWasGivenAndDetectsThroughIt) {
    const BitArchiveInfo info(m_library, kZipBytes, arc::BitFormats::Automatic, u"");
    // The info object goes on reporting Automatic although the engine object was created as Zip.
    // Code that needs the detected type cannot learn it from archiveFormat().
    EXPECT_EQ(&info.archiveFormat(), &arc::BitFormats::Automatic);
    EXPECT_FALSE(info.hasPassword());
    ASSERT_EQ(log().createdClassIds.size(), 1u);
    EXPECT_EQ(log().createdClassIds[0], arc::BitFormats::Zip.classId());
}

TEST_F(ArchiveInfoTest, OpenFailurePassesThrough) {
    script().openResult = E_FAIL;
    // The constructor opens the archive itself, so a refused open throws from it, with the same
    // text and code 110 as BitInputArchive, and no info object exists afterwards.
    EXPECT_TRUE(throwsBitException([&] { BitArchiveInfo(m_library, m_data, arc::BitFormats::SevenZip, u""); },
                                   "Cannot open archive '.'", 110));
}

}  // namespace
