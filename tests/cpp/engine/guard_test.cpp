// The guards in front of libarchive: ISO images whose Rock Ridge
// continuation areas loop and xar archives that link a file twice are
// refused (libarchive would loop forever on them); the real archives of the
// same formats, with continuations and hard links, still read in full.
// A hang shows as the test's timeout.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine_test_support.h"
#include "iso_image.h"

namespace enginetest {
namespace {

// ---- Rock Ridge continuation chains ----

using namespace isoimage;

struct ContinuationArea {
    UInt32 offset;
    std::string namePart;
    // Where this area goes on, if it does: another area's offset.
    std::optional<UInt32> next;
};

constexpr UInt32 kAreaWithNext = 7 + 28;
constexpr UInt32 kAreaAlone = 7;

UInt32 areaSize(const std::vector<ContinuationArea>& areas, UInt32 offset) {
    for (const ContinuationArea& area : areas) {
        if (area.offset == offset) {
            return area.next ? kAreaWithNext : kAreaAlone;
        }
    }
    return 0;
}

// One file "A;1" whose Rock Ridge name starts with "lo" and continues in
// the areas of the continuation sector, the first at offset 0.
Bytes rockRidgeImage(const std::vector<ContinuationArea>& areas) {
    Layout layout;
    layout.fileEntries = joined({nameEntry("lo", true), continuationEntry(kContinuationSector, 0, areaSize(areas, 0))});
    for (const ContinuationArea& area : areas) {
        Bytes bytes = nameEntry(area.namePart, area.next.has_value());
        if (area.next) {
            const Bytes next = continuationEntry(kContinuationSector, *area.next, areaSize(areas, *area.next));
            bytes.insert(bytes.end(), next.begin(), next.end());
        }
        layout.continuation.emplace_back(area.offset, bytes);
    }
    return isoImage(layout);
}

struct ContinuationCase {
    const char* name;
    std::vector<ContinuationArea> areas;
    // The name read when the image opens; none when it is refused.
    std::optional<std::string> path;
};

void PrintTo(const ContinuationCase& c, std::ostream* out) { *out << c.name; }

class RockRidgeContinuation : public testing::TestWithParam<ContinuationCase> {};

TEST_P(RockRidgeContinuation, LoopsAreRefusedChainsAreRead) {
    const Bytes image = rockRidgeImage(GetParam().areas);
    for (const Byte format : {kIso, kUdf}) {
        Opened opened = openArchive(format, image);
        if (!GetParam().path) {
            EXPECT_EQ(opened.status, S_FALSE) << int{format};
            continue;
        }
        ASSERT_EQ(opened.status, S_OK) << int{format};
        const std::map<std::string, Bytes> files = engineFiles(*opened.archive.get());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin()->first, *GetParam().path);
        EXPECT_EQ(files.begin()->second, Bytes(kFileData.begin(), kFileData.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, RockRidgeContinuation,
    testing::Values(
        // Two areas in the same sector, one after the other: a real chain.
        ContinuationCase{"chain", {{0, "na", 64}, {64, "me", std::nullopt}}, "loname"},
        ContinuationCase{"single", {{0, "na", std::nullopt}}, "lona"},
        // The continuation names the area it is in.
        ContinuationCase{"self", {{0, "na", 0}}, std::nullopt},
        // Two areas that name each other.
        ContinuationCase{"cycle", {{0, "na", 64}, {64, "me", 0}}, std::nullopt}),
    [](const testing::TestParamInfo<ContinuationCase>& info) { return std::string(info.param.name); });

// ---- Minimal xar archives with hard links ----

Bytes zlibCompress(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

void putBig(Bytes& out, std::size_t at, UInt64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
    }
}

// A xar of empty files whose table of contents holds `files`, with no
// checksum.
Bytes xarWith(const std::string& files) {
    const std::string toc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar><toc>" + files + "</toc></xar>\n";
    const Bytes compressed = zlibCompress(toc);
    Bytes archive(28, 0);
    putBig(archive, 0, 0x78617221, 4);
    putBig(archive, 4, 28, 2);
    putBig(archive, 6, 1, 2);
    putBig(archive, 8, compressed.size(), 8);
    putBig(archive, 16, toc.size(), 8);
    archive.insert(archive.end(), compressed.begin(), compressed.end());
    return archive;
}

std::string xarFile(int id, const std::string& name, const std::string& types) {
    return "<file id=\"" + std::to_string(id) + "\"><name>" + name + "</name>" + types + "</file>";
}

struct XarLinkCase {
    const char* name;
    std::string files;
    // Items listed when it opens; none when it is refused.
    std::optional<std::size_t> items;
};

void PrintTo(const XarLinkCase& c, std::ostream* out) { *out << c.name; }

class XarHardLinks : public testing::TestWithParam<XarLinkCase> {};

TEST_P(XarHardLinks, DoubleLinksAreRefused) {
    Opened opened = openArchive(kXar, xarWith(GetParam().files));
    if (!GetParam().items) {
        EXPECT_EQ(opened.status, S_FALSE);
        return;
    }
    ASSERT_EQ(opened.status, S_OK);
    EXPECT_EQ(listItems(*opened.archive.get()).size(), *GetParam().items);
}

const std::string kOriginal = "<type link=\"original\">file</type>";
const std::string kLinkTo1 = "<type link=\"1\">file</type>";

INSTANTIATE_TEST_SUITE_P(
    Engine, XarHardLinks,
    testing::Values(
        XarLinkCase{"pair", xarFile(1, "a", kOriginal) + xarFile(2, "b", kLinkTo1), 2},
        // A link attribute that names no file is no link.
        XarLinkCase{"zero", xarFile(1, "a", kOriginal + "<type link=\"0\">file</type>"), 1},
        XarLinkCase{"original_and_link", xarFile(1, "a", kOriginal + kLinkTo1), std::nullopt},
        XarLinkCase{"two_originals", xarFile(1, "a", kOriginal + kOriginal), std::nullopt},
        XarLinkCase{"two_links", xarFile(1, "a", kOriginal) + xarFile(2, "b", kLinkTo1 + kLinkTo1), std::nullopt},
        // A type after a nested file is the outer file's again.
        XarLinkCase{"nested", xarFile(1, "d", kOriginal + xarFile(2, "a", "<type>file</type>") + kLinkTo1),
                    std::nullopt},
        // libarchive lists the two files (d/a and its link b), not the bare d.
        XarLinkCase{"nested_once", xarFile(1, "d", "<type>directory</type>" + xarFile(2, "a", kOriginal)) +
                                       xarFile(3, "b", "<type link=\"2\">file</type>"),
                    2}),
    [](const testing::TestParamInfo<XarLinkCase>& info) { return std::string(info.param.name); });

// ---- The corpus files that made libarchive loop ----

TEST(Guards, CorpusLoopsAreRefused) {
    struct Case {
        const char* file;
        Byte format;
    };
    for (const Case& c : {Case{"test_read_format_iso_rockridge_ce_loop.iso", kIso},
                          Case{"test_read_format_iso_rockridge_ce_loop.iso", kUdf},
                          Case{"test_read_format_xar_doublelink.xar", kXar}}) {
        EXPECT_EQ(openArchive(c.format, readFile(corpus(std::string("libarchive/") + c.file))).status, S_FALSE)
            << c.file << " " << int{c.format};
    }
}

// ---- Archives made by bsdtar still read in full ----

// A tree deeper than ISO 9660 allows (Rock Ridge relocates the deep
// directories), names long enough to need continuation areas, a symbolic
// link and a hard link.
void makeTree(const std::filesystem::path& root) {
    std::filesystem::path deep = root;
    for (int level = 0; level < 10; ++level) {
        deep /= "level" + std::to_string(level);
    }
    std::filesystem::create_directories(deep);
    const std::string data = "deep data";
    writeFile(deep / "file.txt", Bytes(data.begin(), data.end()));
    const std::string longName(200, 'n');
    const std::string text = "long name";
    writeFile(root / longName, Bytes(text.begin(), text.end()));
    const std::string original = "linked twice";
    writeFile(root / "original.txt", Bytes(original.begin(), original.end()));
    run("ln " + quoted(root / "original.txt") + " " + quoted(root / "hardlink.txt"));
    run("ln -s original.txt " + quoted(root / "symlink.txt"));
}

TEST(Guards, BsdtarArchivesReadInFull) {
    struct Case {
        const char* format;
        Byte formatId;
    };
    TempDir dir;
    const auto tree = dir.path() / "tree";
    makeTree(tree);
    std::map<std::string, Bytes> expected = filesBelow(tree);
    expected.erase("symlink.txt");  // a link item carries no data
    for (const Case& c : {Case{"iso9660", kIso}, Case{"iso9660", kUdf}, Case{"xar", kXar}}) {
        const auto archive = dir.path() / (std::string("out.") + c.format);
        run("bsdtar -cf " + quoted(archive) + " --format " + c.format + " -C " + quoted(tree) + " .");
        Opened opened = openArchive(c.formatId, readFile(archive));
        ASSERT_EQ(opened.status, S_OK) << c.format;
        std::map<std::string, Bytes> extracted;
        for (auto& [name, data] : engineFiles(*opened.archive.get())) {
            extracted[name.rfind("./", 0) == 0 ? name.substr(2) : name] = data;
        }
        for (const auto& [name, data] : expected) {
            ASSERT_TRUE(extracted.count(name)) << c.format << " " << name;
            EXPECT_EQ(extracted[name], data) << c.format << " " << name;
        }
    }
}

}  // namespace
}  // namespace enginetest
