// CreateObject's answers and the archive object's COM behaviour.
#include <gtest/gtest.h>

#include <algorithm>

#include "archive/formats/format_names.h"
#include "engine_test_support.h"
#include "enginelib/registry.h"

namespace enginetest {
namespace {

TEST(Factory, ServesEveryListedFormat) {
    const std::vector<Byte> served = enginelib::servedFormatIds();
    for (const Byte id : served) {
        EXPECT_TRUE(createArchive(id)) << "format " << int(id);
    }
    // The formats the other tests read are among them.
    for (const Byte id : {kZip, kBZip2, kRar, kZ, kLzh, kSevenZip, kCab, kLzma, kXz, kRar5, kUdf, kXar, kIso, kRpm,
                          kAr, kCpio, kTar, kGZip}) {
        // The loop above would pass on an empty list; this check fails if one of these formats
        // drops out of the registry.
        EXPECT_NE(std::find(served.begin(), served.end(), id), served.end()) << "format " << int(id);
    }
}

// The module reports an archive's format by the archive layer's name for it;
// for a served format that must be the registry's own.
TEST(Factory, ArchiveLayerNamesEveryServedFormatAsTheRegistryDoes) {
    for (const enginelib::ServedFormat& format : enginelib::servedFormats()) {
        EXPECT_EQ(arc::formatName(format.id), format.name) << "format " << int(format.id);
    }
    // Id 0 has no name, and the answer for it is an empty string.
    EXPECT_TRUE(arc::formatName(0).empty());
}

TEST(Factory, ServesNoFormatBesidesTheListedOnes) {
    const CreateObjectFunc create = createObject();
    ASSERT_NE(create, nullptr);
    const std::vector<Byte> served = enginelib::servedFormatIds();
    // The counter is an int because a Byte would wrap from 255 to 0 and the loop would never end.
    for (int id = 0; id < 256; ++id) {
        if (std::find(served.begin(), served.end(), static_cast<Byte>(id)) != served.end()) {
            continue;
        }
        const GUID classId = engine::formatClassId(static_cast<Byte>(id));
        // A non-null marker that is never dereferenced. The null check after the call can then
        // only pass if create cleared the pointer itself.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(create(&classId, &IID_IInArchive, &out), CLASS_E_CLASSNOTAVAILABLE) << "format " << id;
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Factory, RefusesFormatsItDoesNotServeAndOtherClassIds) {
    const CreateObjectFunc create = createObject();
    ASSERT_NE(create, nullptr);
    const GUID unknownFormat = engine::formatClassId(0x7F);  // no format has this id
    // An interface id used as a class id, to cover a GUID that formatClassId did not build.
    const GUID notAFormat = IID_IInArchive;
    for (const GUID& classId : {unknownFormat, notAFormat}) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(create(&classId, &IID_IInArchive, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(Factory, RefusesOtherInterfaces) {
    const CreateObjectFunc create = createObject();
    ASSERT_NE(create, nullptr);
    // The class id is a served one, so the refusal comes from the interface alone and has its own
    // status, E_NOINTERFACE instead of CLASS_E_CLASSNOTAVAILABLE.
    const GUID classId = engine::formatClassId(kZip);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(&classId, &IID_IInStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(ArchiveObject, QueryInterfaceAnswersItsOwnFacesAndCounts) {
    ComPtr<IInArchive> archive = createArchive(kZip);
    ASSERT_TRUE(archive);
    void* unknown = nullptr;
    ASSERT_EQ(archive->QueryInterface(IID_IUnknown, &unknown), S_OK);
    // Both pointers hold the same address.
    EXPECT_EQ(unknown, static_cast<void*>(archive.get()));
    // The creator's reference, the one QueryInterface added, and this one.
    EXPECT_EQ(archive->AddRef(), 3u);
    // The count goes 1 on creation, 2 after QueryInterface, 3 after AddRef, then back to 2 and 1.
    // The two releases must balance the two added references, because the ComPtr still gives up
    // the last one when the test ends.
    EXPECT_EQ(archive->Release(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(unknown)->Release(), 1u);

    // Starts non-null so that the check below proves a refused query clears the output.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(archive->QueryInterface(IID_IArchiveExtractCallback, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST(ArchiveObject, HoldsTheStreamWhileOpenAndReleasesItWithTheObject) {
    Bytes data;
    {
        TempDir dir;
        run("python3 -c \"import zipfile; zipfile.ZipFile('" + (dir.path() / "a.zip").string() +
            "', 'w').writestr('a.txt', 'x')\"");
        data = readFile(dir.path() / "a.zip");
    }
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    {
        // Declared in an inner scope so that the archive is destroyed before the final count of
        // the stream, which outlives it.
        ComPtr<IInArchive> archive = createArchive(kZip);
        ComPtr<OpenCallback> callback(new OpenCallback);
        ASSERT_EQ(archive->Open(stream.get(), nullptr, callback.get()), S_OK);
        // One reference is the test's own ComPtr, so anything above 1 is held through the open
        // archive. The exact number is left open.
        EXPECT_GT(stream->count(), 1u);
        // The open callback is only needed during Open.
        EXPECT_EQ(callback->count(), 1u);
    }
    // Destroying the archive without calling Close is enough to give the stream back.
    EXPECT_EQ(stream->count(), 1u);
}

TEST(ArchiveObject, PropertiesOutsideTheItemsAreRefused) {
    // 1024 zero bytes are two 512-byte blocks, the end marker of a tar, with no member before it.
    Opened opened = openArchive(kTar, Bytes(1024, 0));  // an empty tar
    ASSERT_EQ(opened.status, S_OK);
    // Starts at 99 so that the 0 below must have been written by the call.
    UInt32 count = 99;
    ASSERT_EQ(opened.archive->GetNumberOfItems(&count), S_OK);
    EXPECT_EQ(count, 0u);
    PROPVARIANT value{};
    // With no items, even index 0 is one past the end.
    EXPECT_EQ(opened.archive->GetProperty(0, kpidPath, &value), E_INVALIDARG);
    // A property the archive has no value for is not an error, unlike a bad item index: the call
    // succeeds and the value stays VT_EMPTY.
    EXPECT_EQ(opened.archive->GetArchiveProperty(kpidPath, &value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

}  // namespace
}  // namespace enginetest
