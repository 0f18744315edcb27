// The SVR4 cpio members reached from their offsets: in any order, what
// libarchive's walk over the archive gives for the same items, checksums
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/cpio/cpio_direct_reader.h"
#include "enginelib/formats/cpio/cpio_profile.h"
#include "enginelib/libarchive/libarchive_reader.h"

namespace enginetest {
namespace {

namespace fs = std::filesystem;

// The Python script that writes the test archives and the tree one of them is made from; it takes
// a command, its arguments and the output path last. Each archive is read through the cpio profile
// and through walkOnly(), whose answer is taken as the right one.
const std::string kScript = ENGINE_FIXTURE_SCRIPT;

OpenedFormatReader openWith(const enginelib::LibarchiveProfile& profile, const Bytes& data) {
    return OpenedFormatReader(enginelib::makeLibarchiveReader(profile), data);
}

// The cpio profile without its direct reader: libarchive's walk alone.
enginelib::LibarchiveProfile walkOnly() {
    // A copy, so that clearing directReader leaves the shared profile as it was for the other
    // tests.
    enginelib::LibarchiveProfile profile = enginelib::profiles::cpio;
    profile.directReader = nullptr;
    return profile;
}

// Asks the factory itself, where null means the archive was not taken. Equal results cannot show
// this, since a fall back to the walk would give them as well.
bool takenDirectly(const Bytes& data, const std::vector<enginelib::Item>& items) {
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    return enginelib::makeCpioDirectReader(*stream.get(), data.size(), items) != nullptr;
}

// Extraction with direct offsets, forward and in reverse, gives what the
// walk gives. True when the direct reader took the archive.
bool expectSameAsWalk(const Bytes& data) {
    const OpenedFormatReader direct = openWith(enginelib::profiles::cpio, data);
    const OpenedFormatReader walk = openWith(walkOnly(), data);
    EXPECT_EQ(direct.status, walk.status);
    // With either side closed there is nothing to extract; if only one opened, the check above has
    // already failed the test.
    if (direct.status != S_OK || walk.status != S_OK) {
        return false;
    }
    std::vector<UInt32> indices = allIndices(walk);
    const Extracted expected = extract(walk, indices);
    const Extracted forward = extract(direct, indices);
    EXPECT_EQ(forward.results, expected.results);
    EXPECT_TRUE(forward.data == expected.data);
    // Reverse order makes the direct reader reach members against their order in the archive,
    // which a single forward pass would not show.
    std::reverse(indices.begin(), indices.end());
    const Extracted backward = extract(direct, indices);
    EXPECT_EQ(backward.results, expected.results);
    EXPECT_TRUE(backward.data == expected.data);
    return takenDirectly(data, walk.reader->items());
}

// The arguments go into the shell command as they are, so a caller quotes any path in them. The
// output name is the same for each call, so the bytes are read back at once.
Bytes made(const std::string& arguments, const TempDir& dir) {
    run("python3 " + quoted(fs::path(kScript)) + " " + arguments + " " + quoted(dir.path() / "out.cpio"));
    return readFile(dir.path() / "out.cpio");
}

TEST(CpioDirect, SvrFourArchivesMatchTheWalk) {
    const TempDir dir;
    run("python3 " + quoted(fs::path(kScript)) + " tree " + quoted(dir.path() / "tree"));
    for (const std::string& arguments :
         std::vector<std::string>{"cpio-links newc", "cpio-links crc", "cpio-crc " + quoted(dir.path() / "tree")}) {
        SCOPED_TRACE(arguments);
        EXPECT_TRUE(expectSameAsWalk(made(arguments, dir)));
    }
    // The older formats are walked by libarchive as before.
    for (const char* format : {"odc", "bin"}) {
        SCOPED_TRACE(format);
        EXPECT_FALSE(expectSameAsWalk(made(std::string("cpio-links ") + format, dir)));
    }
}

TEST(CpioDirect, DamagedDataFailsItsChecksum) {
    const TempDir dir;
    Bytes data = made("cpio-links crc", dir);
    const std::string text = "a file with two names\n";
    const auto found = std::search(data.begin(), data.end(), text.begin(), text.end());
    ASSERT_NE(found, data.end());
    // Turns the 'i' of "file" from 0x69 into 0x68, 'h'. The length stays the same, so the offsets
    // of later members still hold and only the checksum can tell.
    found[3] ^= 0x01;
    EXPECT_TRUE(expectSameAsWalk(data));
    const OpenedFormatReader direct = openWith(enginelib::profiles::cpio, data);
    // Both names share the damaged data, so both must fail, even when asked for in reverse order.
    const Extracted out = extract(direct, {1, 0});
    EXPECT_EQ(out.results.at(0), engine::kCRCError);
    EXPECT_EQ(out.results.at(1), engine::kCRCError);
}

TEST(CpioDirect, CorpusArchivesMatchTheWalk) {
    int compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(TOBRIN_CORPUS_DIR)) {
        // Files above 16 MiB are skipped, as each one is read whole into memory.
        if (!entry.is_regular_file() || entry.file_size() > (16u << 20)) {
            continue;
        }
        SCOPED_TRACE(entry.path().string());
        const Bytes data = readFile(entry.path());
        const OpenedFormatReader walk = openWith(walkOnly(), data);
        // The corpus holds other formats too; what the cpio walk cannot open is not compared.
        if (walk.status != S_OK) {
            continue;
        }
        ++compared;
        // The return value is dropped because either way of reading is fine here, as long as the
        // results agree.
        expectSameAsWalk(data);
    }
    // Guards against a pass in which nearly everything was skipped: at least six archives must
    // have been compared.
    EXPECT_GT(compared, 5);
}

}  // namespace
}  // namespace enginetest
