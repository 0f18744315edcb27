// The HFS reader over the committed volumes: an HFS+ one written by
// tests/python's HFS+ writer (hard links, a symbolic link, compressed
// files, a resource fork, a fork continued in the extents overflow file)
// and a classic one that hfsutils formatted and filled; and over damaged
// copies of both.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/formats/hfs/hfs_reader.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::OpenedFormatReader;
using enginetest::readFile;

const std::string kDataDir = TOBRIN_HFS_DATA_DIR;

OpenedFormatReader openHfs(Bytes image) { return OpenedFormatReader(makeHfsReader(), std::move(image)); }

std::string pathOf(const Item& item) { return platform::toUtf8(item.path.value_or(u"")); }

Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

struct Decoded {
    std::map<std::string, Bytes> data;
    std::map<std::string, Int32> results;
    std::map<std::string, const Item*> items;
};

Decoded decodeEverything(const OpenedFormatReader& opened) {
    Decoded decoded;
    for (const Item& item : opened.items()) {
        decoded.items[pathOf(item)] = &item;
    }
    for (const auto& [index, result] : enginetest::decodeAll(opened)) {
        const std::string path = pathOf(opened.items()[index]);
        decoded.results[path] = result.outcome.result();
        if (result.outcome.isOk()) {
            decoded.data[path] = result.data;
        }
    }
    return decoded;
}

TEST(HfsReader, ReadsTheCommittedHfsPlusVolume) {
    const OpenedFormatReader opened = openHfs(readFile(kDataDir + "/hfsplus.hfs"));
    ASSERT_EQ(opened.status, S_OK);
    const Decoded decoded = decodeEverything(opened);
    Bytes compressible;
    for (int i = 0; i < 3000; ++i) {
        for (const char c : std::string("squeezed ")) {
            compressible.push_back(static_cast<Byte>(c));
        }
    }
    const std::map<std::string, Bytes> expected{
        {"hello.txt", text("hello hfs\n")},
        {"empty", {}},
        {"hard-1", text("two names\n")},
        {"sub/hard-2", text("two names\n")},
        {"forked.txt", text("data fork")},
        {"forked.txt/..namedfork/rsrc", text("resource fork")},
        {"inline.txt", Bytes(compressible.begin(), compressible.begin() + 2000)},
        {"resource.bin", compressible},
    };
    for (const auto& [path, data] : expected) {
        ASSERT_EQ(decoded.data.count(path), 1u) << path;
        EXPECT_EQ(decoded.data.at(path), data) << path;
        EXPECT_TRUE(decoded.items.at(path)->isRegularFile) << path;
        EXPECT_TRUE(decoded.items.at(path)->mTime.has_value()) << path;
    }
    ASSERT_EQ(decoded.data.count("sub/fragmented.bin"), 1u);
    EXPECT_EQ(decoded.data.at("sub/fragmented.bin").size(), 12 * 512 + 7u);
    EXPECT_EQ(decoded.items.at("link")->linkTarget, std::optional<std::string>("hello.txt"));
    EXPECT_EQ(decoded.results.at("lzvn.bin"), engine::kUnsupportedMethod);
    EXPECT_TRUE(decoded.items.at("sub")->isDir);
    for (const auto& [path, item] : decoded.items) {
        EXPECT_EQ(path.find("HFS+ Private Data"), std::string::npos);
    }
}

TEST(HfsReader, ReadsTheCommittedClassicVolume) {
    const OpenedFormatReader opened = openHfs(readFile(kDataDir + "/classic.hfs"));
    ASSERT_EQ(opened.status, S_OK);
    const Decoded decoded = decodeEverything(opened);
    EXPECT_EQ(decoded.data.at("hello.txt"), text("hello classic\n"));
    EXPECT_EQ(decoded.data.at("sub/inner.txt"), text("inner\n"));
    EXPECT_EQ(decoded.data.at("caf\xC3\xA9"), text("Mac OS Roman name\n"));
    EXPECT_TRUE(decoded.items.at("sub")->isDir);
}

TEST(HfsReader, DamageFailsTheOpenOrItemsNeverMore) {
    for (const char* fixture : {"hfsplus.hfs", "classic.hfs"}) {
        SCOPED_TRACE(fixture);
        const Bytes image = readFile(kDataDir + "/" + fixture);
        for (std::size_t size = 0; size < image.size(); size += 499) {
            const OpenedFormatReader opened = openHfs(Bytes(image.begin(), image.begin() + size));
            if (opened.status == S_OK) {
                enginetest::decodeAll(opened);
            } else {
                EXPECT_EQ(opened.status, S_FALSE);
            }
        }
        for (std::size_t at = 1024; at < image.size(); at += 37) {
            Bytes changed = image;
            changed[at] ^= 0xA5;
            const OpenedFormatReader opened = openHfs(changed);
            if (opened.status == S_OK) {
                enginetest::decodeAll(opened);
            } else {
                EXPECT_EQ(opened.status, S_FALSE);
            }
        }
    }
}

TEST(HfsReader, RefusesWhatIsNotHfs) {
    Bytes image = readFile(kDataDir + "/hfsplus.hfs");
    image[1024] = 'X';
    EXPECT_EQ(openHfs(image).status, S_FALSE);
    EXPECT_EQ(openHfs(Bytes(1500, 0)).status, S_FALSE);
}

}  // namespace
}  // namespace enginelib
