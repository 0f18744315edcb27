// ISO images that would make libarchive 3.6.2 lose memory: a directory
// record that it refuses after reading a symbolic link target from it, and
// a Joliet tree read with SUSP on, whose records' names it loses the same
// way. The guard refuses those images (the engine then answers that the
// archive cannot be opened, and the leak checker of the sanitizer build
// finds nothing lost); images one step away from them still read.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "enginelib/core/bounded_reader.h"
#include "enginelib/formats/iso/iso_guard.h"
#include "iso_image.h"

namespace enginetest {
namespace {

using namespace isoimage;
using enginelib::kGuardAdmits;
using enginelib::kGuardRefuses;

const Bytes kLink = joined({modeEntry(kSymlinkMode), symlinkEntry("target")});

struct LossCase {
    const char* name;
    Layout layout;
    HRESULT verdict;
    // What the engine lists; nothing when it cannot open the image.
    std::optional<std::string> path;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

Layout withFile(Bytes entries) {
    Layout layout;
    layout.fileEntries = std::move(entries);
    return layout;
}

Layout withRoot(Bytes rootEntries) {
    Layout layout;
    layout.rootEntries = std::move(rootEntries);
    return layout;
}

Layout withContinuation(Bytes entries, UInt32 offset, Bytes area) {
    Layout layout = withFile(std::move(entries));
    layout.continuation.emplace_back(offset, std::move(area));
    return layout;
}

Layout joliet(bool susp, Bytes rootEntries, Bytes jolietRootEntries, Bytes fileEntries = {},
              bool jolietFirst = false) {
    Layout layout = withFile(std::move(fileEntries));
    layout.joliet = true;
    layout.jolietFirst = jolietFirst;
    layout.susp = susp;
    layout.rootEntries = std::move(rootEntries);
    layout.jolietRootEntries = std::move(jolietRootEntries);
    return layout;
}

class IsoMemoryLoss : public testing::TestWithParam<LossCase> {};

TEST_P(IsoMemoryLoss, GuardRefusesWhatWouldLeakAndAdmitsTheRest) {
    const LossCase& c = GetParam();
    const Bytes image = isoImage(c.layout);
    ComPtr<MemoryInStream> stream(new MemoryInStream(image));
    enginelib::BoundedReader reader(*stream.get(), image.size());
    EXPECT_EQ(enginelib::guardIso9660(reader), c.verdict);

    for (const Byte format : {kIso, kUdf}) {
        Opened opened = openArchive(format, image);
        if (!c.path) {
            EXPECT_EQ(opened.status, S_FALSE) << int{format};
            continue;
        }
        ASSERT_EQ(opened.status, S_OK) << int{format};
        std::vector<std::optional<std::string>> files;
        for (const ListedItem& item : listItems(*opened.archive.get())) {
            if (!item.isDir) {
                files.push_back(item.path);
            }
        }
        EXPECT_EQ(files, std::vector<std::optional<std::string>>{c.path}) << int{format};
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, IsoMemoryLoss,
    testing::Values(
        // A symbolic link read, then a continuation libarchive refuses.
        LossCase{"LinkThenContinuationPastVolume",
                 withFile(joined({kLink, continuationEntry(kSectors + 10, 0, 10)})), kGuardRefuses, std::nullopt},
        LossCase{"LinkThenContinuationBeforeDirectoryEnd",
                 withFile(joined({kLink, continuationEntry(kRootSector, 1024, 10)})), kGuardRefuses, std::nullopt},
        LossCase{"LinkThenContinuationAcrossBlock",
                 withFile(joined({kLink, continuationEntry(kContinuationSector, 2040, 100)})), kGuardRefuses,
                 std::nullopt},
        // A regular file may not continue at or after its own data.
        LossCase{"RegularFileWithTargetThenContinuationAtItsData",
                 withFile(joined({modeEntry(kRegularMode), symlinkEntry("target"),
                                  continuationEntry(kDataSector, 0, 10)})),
                 kGuardRefuses, std::nullopt},
        // A symbolic link that is also a relocated directory or its placeholder.
        LossCase{"LinkWithRelocation", withFile(joined({kLink, suspEntry('R', 'E')})), kGuardRefuses, std::nullopt},
        LossCase{"LinkWithChildLink", withFile(joined({kLink, suspEntry('C', 'L', Bytes(8, 0))})), kGuardRefuses,
                 std::nullopt},
        // The root record itself.
        LossCase{"RootLinkThenContinuationPastVolume", withRoot(joined({kLink, continuationEntry(kSectors + 10, 0, 10)})),
                 kGuardRefuses, std::nullopt},
        // SUSP on without Rock Ridge: libarchive reads the Joliet tree with it.
        LossCase{"JolietTreeReadWithSusp", joliet(true, suspEntry('R', 'R', {0x81}), suspEntry('P', 'D')),
                 kGuardRefuses, std::nullopt},
        // A Joliet root before the primary one is read first, with its own "SP".
        LossCase{"JolietFirstWithSusp",
                 joliet(true, modeEntry(0040755), joined({suspIndicatorEntry(), suspEntry('P', 'D')}), {}, true),
                 kGuardRefuses, std::nullopt},

        // One step away: nothing read is lost, or libarchive does not fail.
        LossCase{"Link", withFile(kLink), kGuardAdmits, "A"},
        LossCase{"LinkThenGoodContinuation",
                 withContinuation(joined({kLink, continuationEntry(kContinuationSector, 0, 7)}), 0,
                                  nameEntry("xy", false)),
                 kGuardAdmits, "xy"},
        // Only a regular file is held to continue before its data.
        LossCase{"LinkThenContinuationAtItsData", withFile(joined({kLink, continuationEntry(kDataSector, 0, 10)})),
                 kGuardAdmits, "A"},
        // "ST" ends the entries before the relocation is read.
        LossCase{"LinkThenEndThenRelocation", withFile(joined({kLink, endEntry(), suspEntry('R', 'E')})),
                 kGuardAdmits, "A"},
        // The continuation fails before any target is read: libarchive
        // refuses the record and loses nothing.
        LossCase{"ContinuationPastVolumeThenLink",
                 withFile(joined({continuationEntry(kSectors + 10, 0, 10), kLink})), kGuardAdmits, std::nullopt},
        LossCase{"JolietWithRockRidgePrimary", joliet(true, modeEntry(0040755), suspEntry('P', 'D'), nameEntry("rr", false)),
                 kGuardAdmits, "rr"},
        LossCase{"JolietWithoutSusp", joliet(false, {}, suspEntry('P', 'D')), kGuardAdmits, "A"},
        LossCase{"JolietFirstWithoutSusp", joliet(true, modeEntry(0040755), {}, nameEntry("rr", false), true),
                 kGuardAdmits, "A"}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// A stream that fails is the guard's answer, wherever it fails: in the
// volume descriptors, in the roots it inspects for Joliet, in the trees.
TEST(IsoGuard, StreamFailureIsTheAnswer) {
    struct Case {
        const char* name;
        Layout layout;
        UInt64 failFrom;
    };
    Layout rockRidge = withFile(kLink);
    const Case cases[] = {
        {"descriptors", rockRidge, 0},
        {"tree", rockRidge, kRootSector * kSector},
        // Without SUSP the trees stop at the primary root: only the Joliet
        // check reads the Joliet root.
        {"joliet root", joliet(false, {}, {}), kJolietRootSector * kSector},
    };
    for (const Case& c : cases) {
        const Bytes image = isoImage(c.layout);
        ComPtr<MemoryInStream> stream(new MemoryInStream(image));
        stream->failReadsWith(E_ABORT, c.failFrom);
        enginelib::BoundedReader reader(*stream.get(), image.size());
        EXPECT_EQ(enginelib::guardIso9660(reader), E_ABORT) << c.name;
    }
}

}  // namespace
}  // namespace enginetest
