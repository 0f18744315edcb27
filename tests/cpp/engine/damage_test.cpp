// Damaged and foreign data end in a status, never in a crash or a lie.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_test_support.h"
#include "enginelib/registry.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

// A zip of one deflated member, made by Python.
Bytes zipOfOne(const std::string& options = "zipfile.ZIP_DEFLATED") {
    // The directory is removed when the function returns, so the bytes are read into memory first.
    // `options` is pasted into the Python source as ZipFile's third argument, and the member holds
    // 256 * 64 = 16384 bytes.
    TempDir dir;
    run("python3 -c \"import zipfile; z = zipfile.ZipFile('" + (dir.path() / "a.zip").string() + "', 'w', " +
        options + "); z.writestr('a.txt', bytes(range(256)) * 64); z.close()\"");
    return readFile(dir.path() / "a.zip");
}

// Opens and extracts everything, and gives each item's result by its index. If the archive doesn't
// open, the map is empty, and a caller's at(0) then throws, which fails the test.
std::map<UInt32, Int32> resultsOf(Byte format, const Bytes& data, HRESULT* extractStatus = nullptr) {
    Opened opened = openArchive(format, data);
    EXPECT_EQ(opened.status, S_OK);
    // An ASSERT can't be used in a function that returns a value, so the failed open is recorded
    // above and left by hand here.
    if (opened.status != S_OK) {
        return {};
    }
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    const HRESULT status = extractAll(*opened.archive.get(), *callback.get());
    if (extractStatus != nullptr) {
        *extractStatus = status;
    }
    return callback->results();
}

// The member is stored, not deflated, so no decoder can fail before the checksum is compared.
TEST(Damage, WrongZipCrcIsACrcFailure) {
    Bytes data = zipOfOne("zipfile.ZIP_STORED");
    // The CRC of the local header (offset 14) and of the central directory
    // entry both change, so only the data disagrees.
    const std::string name = "a.txt";
    // Finds the headers by signature instead of by computed offsets. The data can't match by
    // chance: its bytes count upwards, so a 'P' there is followed by 'Q', never by 'K'.
    for (std::size_t at = 0; at + 4 < data.size(); ++at) {
        const bool local = data[at] == 'P' && data[at + 1] == 'K' && data[at + 2] == 3 && data[at + 3] == 4;
        const bool central = data[at] == 'P' && data[at + 1] == 'K' && data[at + 2] == 1 && data[at + 3] == 2;
        if (local) {
            data[at + 14] ^= 0xFF;
        }
        if (central) {
            // The CRC lies two bytes further on in a central entry than in a local header. Both
            // get the same xor, so the two copies still agree with each other.
            data[at + 16] ^= 0xFF;
        }
    }
    EXPECT_EQ(resultsOf(kZip, data).at(0), engine::kCRCError);
}

// libarchive reads the SVR4 cpio format with checksums but checks none.
TEST(Damage, CpioDataThatDoesNotMatchItsChecksumIsACrcFailure) {
    TempDir dir;
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    run("python3 " + kScript + " cpio-crc " + quoted(dir.path() / "tree") + " " + quoted(dir.path() / "a.cpio"));
    const Bytes good = readFile(dir.path() / "a.cpio");
    Opened opened = openArchive(kCpio, good);
    ASSERT_EQ(opened.status, S_OK);
    // The undamaged archive has to extract correctly first; otherwise the failures below would
    // prove nothing about the damage.
    const std::map<std::string, Bytes> files = engineFiles(*opened.archive.get());
    EXPECT_EQ(files, filesBelow(dir.path() / "tree"));

    // Taken from the good archive and used to name the items of the damaged ones. That works
    // because neither change touches a path or the order of entries.
    const std::vector<ListedItem> items = listItems(*opened.archive.get());
    const std::string text = "hello, engine";
    const auto at =
        static_cast<std::size_t>(std::search(good.begin(), good.end(), text.begin(), text.end()) - good.begin());
    const std::string magic = "070702";
    // The last magic before the data belongs to the entry that holds this data, so searching
    // backwards from the text finds the right header.
    const auto header = static_cast<std::size_t>(
        std::find_end(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(at), magic.begin(), magic.end()) -
        good.begin());
    Bytes dataDamaged = good;
    dataDamaged.at(at + 3) ^= 0x01;
    Bytes checksumDamaged = good;
    // The header is the 6-character magic and 13 fields of 8 hex digits, 110 bytes in all. The
    // checksum is the last field, at 102 to 109, so this is its lowest digit.
    std::uint8_t& lastDigit = checksumDamaged.at(header + 109);
    // The digit always changes and stays valid hex: '0' becomes '1', and others, such as 'a',
    // become '0'. The header therefore still parses, and only the comparison fails.
    lastDigit = lastDigit == '0' ? '1' : '0';
    // The mismatch is made from both sides, once in the data and once in the stored sum. Either
    // way the archive opens, the extraction as a whole returns S_OK, and only hello.txt reports
    // the failure.
    for (const Bytes& data : {dataDamaged, checksumDamaged}) {
        Opened reopened = openArchive(kCpio, data);
        ASSERT_EQ(reopened.status, S_OK);
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        ASSERT_EQ(extractAll(*reopened.archive.get(), *callback.get()), S_OK);
        for (const auto& [index, result] : callback->results()) {
            const bool hello = items[index].path == std::optional<std::string>("hello.txt");
            EXPECT_EQ(result, hello ? engine::kCRCError : engine::kOK) << "item " << index;
        }
    }
}

TEST(Damage, FlippedByteInCompressedDataIsAnItemFailure) {
    // `at` is the offset of the byte to flip; it has to lie in compressed data, not in a header
    // that opening depends on.
    struct Case {
        Byte format;
        Bytes data;
        std::size_t at;
    };
    TempDir dir;
    run("python3 " + kScript + " bzip2 - " + quoted(dir.path() / "s.bz2"));
    run("python3 " + kScript + " xz - " + quoted(dir.path() / "s.xz"));
    const Bytes zip = zipOfOne();
    const Bytes bz2 = readFile(dir.path() / "s.bz2");
    const Bytes xz = readFile(dir.path() / "s.xz");
    // In the zip, the local header takes 30 bytes and the name "a.txt" 5, so the stream starts at
    // 35 and offset 60 is 25 bytes into it. The other two are hit in the middle.
    for (Case c : {Case{kZip, zip, 60}, Case{kBZip2, bz2, bz2.size() / 2}, Case{kXz, xz, xz.size() / 2}}) {
        c.data[c.at] ^= 0x55;
        const Int32 result = resultsOf(c.format, c.data).at(0);
        // Both codes are right: the flipped byte may break the stream itself, or decode to wrong
        // bytes that only the checksum reveals.
        EXPECT_TRUE(result == engine::kDataError || result == engine::kCRCError)
            << "format " << int(c.format) << " result " << result;
    }
}

// Formats that keep their directory at the end, such as zip and 7z, lose it to the cut, while tar,
// xz and gzip are read from the front. That is why both a refusal and a failed item are accepted.
TEST(Damage, TruncatedArchiveFailsToOpenOrFailsItsItem) {
    TempDir dir;
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    for (const auto& [writer, format] : {std::pair{"zip", kZip}, std::pair{"tar", kTar}, std::pair{"7zip", kSevenZip},
                                         std::pair{"xz", kXz}, std::pair{"gzip", kGZip}}) {
        const auto file = dir.path() / (std::string("archive.") + writer);
        run("python3 " + kScript + " " + writer + " " + quoted(dir.path() / "tree") + " " + quoted(file));
        Bytes data = readFile(file);
        // Multiplying before dividing keeps the rounding small: 1000 bytes become 666.
        data.resize(data.size() * 2 / 3);
        Opened opened = openArchive(format, data);
        if (opened.status != S_OK) {
            continue;  // refused at open: fine
        }
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        // Failed items are reported through the callback, so the call itself still has to return
        // S_OK.
        EXPECT_EQ(extractAll(*opened.archive.get(), *callback.get()), S_OK) << writer;
        bool someFailed = false;
        for (const auto& [index, result] : callback->results()) {
            someFailed = someFailed || result != engine::kOK;
        }
        // An archive that opened must not pass off its shortened contents as whole: at least one
        // item has to fail.
        EXPECT_TRUE(someFailed) << writer;
    }
}

// Reads two digits per byte, so "5261" gives 0x52 and 0x61. A single digit left at the end is
// ignored, and text that doesn't start as a hex number makes stoi throw.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// 95 bytes of a damaged rar5 archive (found by fuzzing): after its first
// item, libarchive reports the same failed header each time it is asked for
// the next one. The listing takes that header once and ends there, instead
// of growing until memory runs out.
TEST(Damage, HeaderThatFailsOverAndOverIsListedOnce) {
    const Bytes rar = fromHex(
        "526172211a07010022907edb3001053036300101808080800227e791b13502020b8380000bf8d515a4830002000030800330"
        "303030303030303030496f30d6ae11cc83d6ae11f2a9b9be76ed8091cde7d4f803030000000000000000000000");
    Opened opened = openArchive(kRar5, rar);
    ASSERT_EQ(opened.status, S_OK);
    // The two items are the good one and the header that fails, counted once. Extraction below
    // must report the same number, so that it ends where the listing does.
    EXPECT_EQ(listItems(*opened.archive.get()).size(), 2u);
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    extractAll(*opened.archive.get(), *callback.get());
    EXPECT_EQ(callback->results().size(), 2u);
}

TEST(Damage, NotAnArchiveIsRefusedByEveryClass) {
    // The parentheses matter for both buffers: they give a length and a fill value, where braces
    // would list the elements.
    const Bytes text(4096, 'a');
    const Bytes zeros(100, 0);
    // The ids come from the registry, so a newly served format is tested here without a change.
    // Each must refuse plain text, an empty stream and a run of zeros.
    for (const Byte format : enginelib::servedFormatIds()) {
        EXPECT_NE(openArchive(format, text).status, S_OK) << "format " << int(format);
        EXPECT_NE(openArchive(format, Bytes{}).status, S_OK) << "format " << int(format);
        EXPECT_NE(openArchive(format, zeros).status, S_OK) << "format " << int(format);
    }
}

TEST(Damage, CorruptCorpusArchivesEndInStatusCodes) {
    for (const char* file : {"test_read_format_7zip_entries_oom.7z", "test_read_format_7zip_folders_oom.7z",
                             "test_read_format_7zip_malformed.7z", "test_read_format_rar5_bad_tables.rar",
                             "test_read_format_rar_invalid1.rar", "test_read_format_zip_malformed1.zip",
                             "test_read_format_cab_lzx_oob.cab", "test_read_format_huge_rpm.rpm",
                             "test_read_format_zip_uncompressed_size_off_by_4gib.zip",
                             "test_read_format_tar_invalid_pax_size.tar", "test_t_bad.zip"}) {
        const Bytes data = readFile(corpus(std::string("libarchive/") + file));
        // Each file is tried as all eight formats, mostly wrong ones, which makes 11 * 8 = 88
        // openings. No particular status is expected, since a reader may refuse the file or fail
        // its items; the test passes if every call returns.
        for (const Byte format : {kZip, kSevenZip, kRar, kRar5, kCab, kRpm, kIso, kTar}) {
            Opened opened = openArchive(format, data);
            if (opened.status == S_OK) {
                ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
                extractAll(*opened.archive.get(), *callback.get());
            }
        }
    }
}

}  // namespace
}  // namespace enginetest
