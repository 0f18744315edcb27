// The engine's own walk over RAR block headers, checked against libarchive
// wherever libarchive lists an archive to its end: same files, same names,
// same order. Where the two part, the walk must go on past libarchive.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_test_support.h"
#include "enginelib/formats/rar/rar_headers.h"
#include "enginelib/libarchive/utf8_locale.h"
#include "platform/utf.h"

namespace enginelib {
namespace {

using enginetest::Bytes;
using enginetest::MemoryInStream;

// The names stand in the order libarchive returned them, and reachedEnd stays false until a clean
// end of archive is seen, so a failed open reads as an empty listing that did not finish.
struct LibarchiveListing {
    std::vector<std::string> names;  // UTF-8, no trailing '/'
    bool reachedEnd = false;
};

LibarchiveListing listWithLibarchive(const Bytes& data) {
    // libarchive converts entry names through the current locale, so a UTF-8 one must be in force
    // for as long as names are read.
    const ScopedUtf8Locale utf8;
    LibarchiveListing listing;
    archive* reader = archive_read_new();
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    if (archive_read_open_memory(reader, data.data(), data.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        int status = ARCHIVE_OK;
        // A warning still comes with a usable entry, so the loop keeps it. Every other status ends
        // the loop, be it the end of the archive or an error.
        while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
            const char* name = archive_entry_pathname_utf8(entry);
            // A name that cannot be given in UTF-8 comes back as null. It is kept as an empty
            // string, so the entry still takes its place and the comparison by position does not
            // shift.
            std::string text = name != nullptr ? name : "";
            while (!text.empty() && text.back() == '/') {
                text.pop_back();
            }
            listing.names.push_back(text);
        }
        // Only ARCHIVE_EOF counts as the end. After an error the names gathered so far are kept,
        // and the false flag tells the caller that the list is partial.
        listing.reachedEnd = status == ARCHIVE_EOF;
    }
    archive_read_free(reader);
    return listing;
}

// Tries the RAR4 layout first and goes on to RAR5 only on S_FALSE, the answer for data of another
// format. A real failure from the first attempt is thus returned as it is, and S_FALSE comes out
// only when both readers decline.
RarHeaders walk(const Bytes& data, HRESULT& status) {
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    BoundedReader reader(*stream.get(), data.size());
    RarHeaders headers;
    status = readRar4Headers(reader, headers);
    if (status == S_FALSE) {
        status = readRar5Headers(reader, headers);
    }
    return headers;
}

// Keeps the order of the headers, since the tests compare order as well as names.
std::vector<std::string> namesOf(const RarHeaders& headers) {
    std::vector<std::string> names;
    for (const RarFileHeader& file : headers.files) {
        names.push_back(platform::toUtf8(file.path));
    }
    return names;
}

struct CorpusRar {
    const char* file;
    // libarchive lists only the first of these files.
    std::vector<std::string> beyondLibarchive;
};

// Names the case in test output, instead of its bytes.
void PrintTo(const CorpusRar& c, std::ostream* out) { *out << c.file; }

class RarHeaderWalk : public ::testing::TestWithParam<CorpusRar> {};

// The expected list is what libarchive gave, followed by the names the case adds. For a solid
// encrypted archive libarchive gives one name and the case adds b.txt, c.txt and d.txt, so the
// walk has to find four in that order.
TEST_P(RarHeaderWalk, NamesWhatLibarchiveListsAndWhatItCannotReach) {
    const Bytes data = enginetest::readFile(enginetest::corpus(std::string("libarchive/") + GetParam().file));
    HRESULT status = E_FAIL;
    const RarHeaders headers = walk(data, status);
    ASSERT_EQ(status, S_OK);
    EXPECT_FALSE(headers.headersEncrypted);
    const LibarchiveListing reference = listWithLibarchive(data);
    std::vector<std::string> expected = reference.names;
    if (GetParam().beyondLibarchive.empty()) {
        // Without this check a listing that broke off early would serve as the reference, and a
        // walk that stopped at the same place would pass.
        EXPECT_TRUE(reference.reachedEnd);
    } else {
        // If libarchive did reach the end, the added names would already be in its list. This
        // check then points to the outdated case itself, besides the mismatch of names below.
        EXPECT_FALSE(reference.reachedEnd);
        expected.insert(expected.end(), GetParam().beyondLibarchive.begin(), GetParam().beyondLibarchive.end());
    }
    EXPECT_EQ(namesOf(headers), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, RarHeaderWalk,
    ::testing::Values(CorpusRar{"test_read_format_rar.rar", {}}, CorpusRar{"test_read_format_rar_unicode.rar", {}},
                      CorpusRar{"test_read_format_rar_windows.rar", {}},
                      CorpusRar{"test_read_format_rar_compress_normal.rar", {}},
                      CorpusRar{"test_read_format_rar_multivolume.vol0004.rar", {}},
                      CorpusRar{"test_read_format_rar_subblock.rar", {}},
                      CorpusRar{"test_read_format_rar4_encrypted.rar", {}},
                      CorpusRar{"test_read_format_rar_encryption_partially.rar", {}},
                      CorpusRar{"test_read_format_rar4_solid_encrypted.rar", {"b.txt", "c.txt", "d.txt"}},
                      CorpusRar{"test_read_format_rar5_encrypted.rar", {}},
                      CorpusRar{"test_read_format_rar5_solid_encrypted.rar", {"b.txt", "c.txt", "d.txt"}},
                      CorpusRar{"test_read_format_rar5_unicode.rar", {}},
                      CorpusRar{"test_read_format_rar5_win32.rar", {}},
                      CorpusRar{"test_read_format_rar5_symlink.rar", {}},
                      CorpusRar{"test_read_format_rar5_fileattr.rar", {}},
                      CorpusRar{"test_read_format_rar5_multiarchive_solid.vol01.rar", {}},
                      CorpusRar{"test_read_format_rar5_solid.rar", {}},
                      CorpusRar{"test_read_format_rar5_zip_in_rar.rar", {}}),
    [](const ::testing::TestParamInfo<CorpusRar>& info) {
        // GoogleTest takes only letters, digits and underscores in a parameter name. The 17
        // characters of the common prefix are dropped and the rest is mapped, so
        // test_read_format_rar5_win32.rar becomes rar5_win32_rar.
        std::string name = std::string(info.param.file).substr(17);  // after "test_read_format_"
        for (char& c : name) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char may hold.
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(RarHeaderWalk, EncryptionFlagsComeFromTheHeaders) {
    for (const char* file : {"test_read_format_rar4_encrypted.rar", "test_read_format_rar5_encrypted.rar"}) {
        HRESULT status = E_FAIL;
        const RarHeaders headers = walk(enginetest::readFile(enginetest::corpus(std::string("libarchive/") + file)), status);
        ASSERT_EQ(status, S_OK);
        // Stops here on a wrong count, with the file named. Both archives must list four files, of
        // which the second and the fourth are encrypted.
        ASSERT_EQ(headers.files.size(), 4u) << file;
        std::vector<bool> encrypted;
        for (const RarFileHeader& header : headers.files) {
            encrypted.push_back(header.encrypted);
        }
        EXPECT_EQ(encrypted, (std::vector<bool>{false, true, false, true})) << file;
    }
}

// Encrypted headers are a finding and not an error: the walk returns S_OK, sets headersEncrypted
// and lists no file.
TEST(RarHeaderWalk, EncryptedHeadersNameNothing) {
    for (const char* file : {"test_read_format_rar_encryption_header.rar", "test_read_format_rar4_encrypted_filenames.rar",
                             "test_read_format_rar5_encrypted_filenames.rar",
                             "test_read_format_rar5_solid_encrypted_filenames.rar"}) {
        HRESULT status = E_FAIL;
        const RarHeaders headers = walk(enginetest::readFile(enginetest::corpus(std::string("libarchive/") + file)), status);
        ASSERT_EQ(status, S_OK) << file;
        EXPECT_TRUE(headers.headersEncrypted) << file;
        EXPECT_TRUE(headers.files.empty()) << file;
    }
}

// S_FALSE here means that the RAR4 and the RAR5 reader both declined the zip, as walk returns the
// second answer only after the first was S_FALSE.
TEST(RarHeaderWalk, OtherFormatsAreNotWalked) {
    HRESULT status = E_FAIL;
    const RarHeaders headers = walk(enginetest::readFile(enginetest::corpus("libarchive/test_read_format_zip.zip")), status);
    EXPECT_EQ(status, S_FALSE);
    EXPECT_TRUE(headers.files.empty());
}

// Calls the RAR4 reader directly. The stream's own status has to come through unchanged, because
// S_FALSE in its place would make walk take the data for another format and try RAR5.
TEST(RarHeaderWalk, StreamFailureIsReturned) {
    const Bytes data = enginetest::readFile(enginetest::corpus("libarchive/test_read_format_rar.rar"));
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    stream->failReadsWith(E_OUTOFMEMORY, 40);
    BoundedReader reader(*stream.get(), data.size());
    RarHeaders headers;
    EXPECT_EQ(readRar4Headers(reader, headers), E_OUTOFMEMORY);
}

// Headers carry checksums: a cut or a changed byte can end the walk early,
// never make it name something else.
TEST(RarHeaderWalk, DamageOnlyShortensTheWalk) {
    for (const char* file : {"test_read_format_rar_unicode.rar", "test_read_format_rar5_encrypted.rar"}) {
        const Bytes whole = enginetest::readFile(enginetest::corpus(std::string("libarchive/") + file));
        HRESULT status = E_FAIL;
        const std::vector<std::string> names = namesOf(walk(whole, status));
        ASSERT_EQ(status, S_OK);
        // A fatal assertion leaves only this lambda, so the loops below go on with the next
        // damaged copy.
        auto expectPrefix = [&](const Bytes& damaged, const std::string& what) {
            HRESULT damagedStatus = E_FAIL;
            const std::vector<std::string> found = namesOf(walk(damaged, damagedStatus));
            // S_FALSE is allowed because damage near the start can keep the data from being
            // recognised as RAR at all. A failure status is not allowed, since the stream itself
            // works.
            ASSERT_TRUE(damagedStatus == S_OK || damagedStatus == S_FALSE) << file << what;
            // Has to come before the comparison: std::equal takes its length from the first range
            // and would read past the end of names if more files were found.
            ASSERT_LE(found.size(), names.size()) << file << what;
            EXPECT_TRUE(std::equal(found.begin(), found.end(), names.begin())) << file << what;
        };
        // Tries every length from empty up to one byte short of the whole file.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            expectPrefix(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)),
                         " cut at " + std::to_string(size));
        }
        for (std::size_t at = 0; at < whole.size(); ++at) {
            Bytes damaged = whole;
            // XOR with a value other than zero changes the byte whatever it was, so each pass
            // really differs from the whole file in one place.
            damaged[at] ^= 0x5A;
            expectPrefix(damaged, " changed at " + std::to_string(at));
        }
    }
}

// The name holds no zero byte, so there is no encoded part to apply and the bytes are read as
// UTF-8: C3 A9 gives U+00E9. The backslash comes out as a slash.
TEST(RarNames, UnicodeFlagWithoutEncodedPartIsUtf8) {
    EXPECT_EQ(decodeRar4Name("dir\\\xc3\xa9t\xc3\xa9.txt", true), u"dir/\u00e9t\u00e9.txt");
}

TEST(RarNames, EncodedPartCopiesAndCorrectsTheOemName) {
    // High byte 0x04, then one flag byte for four opcodes: 3 (copy 1+2 OEM
    // bytes as they are), 1 (a low byte under the high byte), 2 (a whole
    // character, low byte first), 3 with 0x80 (copy 0+2 OEM bytes plus the
    // correction 0x10, under the high byte).
    const std::string oem = "abcXY\x20\x21";
    // 0xDB is 11 01 10 11 in binary, giving opcodes 3, 1, 2, 3 from the top bits down. 01 copies
    // three bytes, "abc"; 30 gives U+0430; 3D D8 gives 0xD83D. Each character made also moves one
    // place on in the OEM name, so X and Y are passed over and the last copy starts at 0x20: 0x20
    // and 0x21 plus 0x10 under 0x04 give U+0430 and U+0431.
    const std::string encoded("\x04\xDB\x01\x30\x3D\xD8\x80\x10", 8);
    EXPECT_EQ(decodeRar4Name(oem + std::string(1, '\0') + encoded, true),
              std::u16string(u"abc\u0430\xD83D\u0430\u0431"));
}

TEST(RarNames, TruncatedEncodingFallsBackToTheOemName) {
    // The length is passed because the literal contains zero bytes. The first zero ends the OEM
    // name, the second is the high byte, and 0x80 starts with opcode 2, which needs two more bytes
    // where none are left.
    const std::string field = std::string("plain.txt") + std::string("\0\x00\x80", 3);
    EXPECT_EQ(decodeRar4Name(field, true), u"plain.txt");
}

}  // namespace
}  // namespace enginelib
