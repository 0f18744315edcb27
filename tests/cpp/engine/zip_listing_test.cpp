// The engine's own zip listing gives exactly the items that libarchive's
// listing (with the engine's names) gives, in every field, and the same
// extraction answers: on every zip of the corpus, on zips that Python's
// zipfile, Info-ZIP's zip and bsdtar write here, on damaged copies of
// them, and in several time zones. Archives it cannot list exactly go to
// libarchive, as named by make_zip_listing_fixtures.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>

#include "engine_test_support.h"
#include "reader_harness.h"
#include "enginelib/core/in_archive.h"
#include "enginelib/core/sub_stream.h"
#include "enginelib/formats/zip/dos_time.h"
#include "enginelib/formats/zip/zip_directory.h"
#include "enginelib/formats/zip/zip_listing.h"
#include "enginelib/formats/zip/zip_reader.h"
#include "enginelib/formats/zip/zip_profile.h"
#include "enginelib/libarchive/libarchive_reader.h"
#include "platform/utf.h"

namespace enginetest {
namespace {

using enginelib::FormatReader;
using enginelib::Item;

const std::string kFixtureScript = std::string(ENGINE_FIXTURE_SCRIPT_DIR) + "/make_zip_listing_fixtures.py";

// The zip reader as it was before it listed anything itself: libarchive's,
// shown the archive alone when data comes before it.
class LibarchiveZipReader final : public FormatReader {
public:
    HRESULT open(IInStream& input, UInt64 size, enginelib::PasswordRequest& password) override {
        enginelib::ZipDirectory directory;
        const UInt64 start =
            enginelib::ZipDirectory::read(input, size, directory) == S_OK ? directory.archiveStart() : 0;
        if (start == 0 || start >= size) {
            return m_inner->open(input, size, password);
        }
        m_view = ComPtr<IInStream>(new enginelib::SubStream(input, start, size - start));
        return m_inner->open(*m_view.get(), size - start, password);
    }
    const std::vector<Item>& items() const override { return m_inner->items(); }
    std::unique_ptr<enginelib::ItemDecoder> newDecoder(IInStream& input) const override {
        return m_inner->newDecoder(m_view ? *m_view.get() : input);
    }

private:
    const std::unique_ptr<FormatReader> m_inner = enginelib::makeLibarchiveReader(enginelib::profiles::zip);
    ComPtr<IInStream> m_view;
};

using ReaderFactory = std::function<std::unique_ptr<FormatReader>()>;
const ReaderFactory kEngine = [] { return enginelib::makeZipReader(); };
const ReaderFactory kLibarchive = [] { return std::make_unique<LibarchiveZipReader>(); };

struct Listing {
    HRESULT status = S_OK;
    std::vector<Item> items;
};

Listing listingBy(const ReaderFactory& factory, const Bytes& data) {
    const OpenedFormatReader opened(factory(), data);
    Listing listing;
    listing.status = opened.status;
    if (listing.status == S_OK) {
        listing.items = opened.items();
    }
    return listing;
}

bool listedNatively(const Bytes& data) {
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    enginelib::ZipDirectory directory;
    return enginelib::ZipDirectory::read(*stream.get(), data.size(), directory) == S_OK &&
           enginelib::listZipNatively(*stream.get(), data.size(),
                                      std::make_shared<const enginelib::ZipDirectory>(std::move(directory)))
               .has_value();
}

template <typename T>
std::string shown(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "-";
}
std::string shown(const std::optional<FILETIME>& time) {
    return time ? std::to_string((UInt64{time->dwHighDateTime} << 32) | time->dwLowDateTime) : "-";
}
std::string shown(const std::optional<std::u16string>& path) { return path ? platform::toUtf8(*path) : "-"; }
std::string shown(const std::optional<std::string>& text) { return text ? *text : "-"; }

// Every field of an item, so that a difference names itself.
std::string described(const Item& item) {
    return "path " + shown(item.path) + ", dir " + std::to_string(item.isDir) + ", file " +
           std::to_string(item.isRegularFile) + ", size " + shown(item.size) + ", ctime " + shown(item.cTime) +
           ", atime " + shown(item.aTime) + ", mtime " + shown(item.mTime) + ", attrib " + shown(item.attrib) +
           ", encrypted " + std::to_string(item.encrypted) + ", data from " + shown(item.dataFrom) +
           ", unresolved " + std::to_string(item.linkUnresolved) + ", link " + shown(item.linkTarget) +
           ", failure " + shown(item.failure);
}

void expectSameListing(const Bytes& data, const std::string& name) {
    const Listing engine = listingBy(kEngine, data);
    const Listing libarchive = listingBy(kLibarchive, data);
    ASSERT_EQ(engine.status, libarchive.status) << name;
    ASSERT_EQ(engine.items.size(), libarchive.items.size()) << name;
    for (std::size_t i = 0; i < engine.items.size(); ++i) {
        EXPECT_EQ(described(engine.items[i]), described(libarchive.items[i])) << name << ", item " << i;
    }
}

// What a caller gets from extracting: every item at once, in test mode,
// and one by one backwards; results, and the data of items that came out
// whole.
std::vector<std::string> extractionAnswers(const ReaderFactory& factory, const Bytes& data) {
    ComPtr<enginelib::InArchive> archive(new enginelib::InArchive(factory));
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    std::vector<std::string> answers;
    if (archive->Open(stream.get(), nullptr, nullptr) != S_OK) {
        return answers;
    }
    UInt32 count = 0;
    archive->GetNumberOfItems(&count);
    const auto ask = [&](const UInt32* indices, UInt32 size, bool testMode) {
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        std::string answer = "status " + std::to_string(archive->Extract(indices, size, testMode, callback.get()));
        for (const auto& [index, result] : callback->results()) {
            answer += ", " + std::to_string(index) + "=" + std::to_string(result);
            if (result == engine::kOK && callback->data().count(index) != 0) {
                const Bytes& bytes = callback->data().at(index);
                answer += ":" + std::string(bytes.begin(), bytes.end());
            }
        }
        answers.push_back(answer);
    };
    ask(nullptr, engine::kAllItems, false);
    ask(nullptr, engine::kAllItems, true);
    for (UInt32 index = count; index-- > 0;) {
        ask(&index, 1, false);
    }
    return answers;
}

// Returns how many answers there were (none when the archive did not open).
std::size_t expectSameExtraction(const Bytes& data, const std::string& name) {
    const std::vector<std::string> answers = extractionAnswers(kEngine, data);
    EXPECT_EQ(answers, extractionAnswers(kLibarchive, data)) << name;
    return answers.size();
}

// The fixtures, made once for the whole suite.
class ZipListing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        run("python3 " + quoted(std::filesystem::path(kFixtureScript)) + " " + quoted(s_dir->path()));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    static Bytes fixture(const std::string& name) { return readFile(s_dir->path() / name); }

    static std::map<std::string, Bytes> fixtures() {
        std::map<std::string, Bytes> files;
        for (const auto& entry : std::filesystem::directory_iterator(s_dir->path())) {
            if (entry.path().extension() == ".zip") {
                files[entry.path().filename().string()] = readFile(entry.path());
            }
        }
        return files;
    }

    static TempDir* s_dir;
};
TempDir* ZipListing::s_dir = nullptr;

TEST_F(ZipListing, TakesWhatItCanListExactly) {
    const std::map<std::string, Bytes> files = fixtures();
    ASSERT_GT(files.size(), 20u);
    for (const auto& [name, data] : files) {
        EXPECT_EQ(listedNatively(data), name.rfind("native-", 0) == 0) << name;
    }
}

TEST_F(ZipListing, ListsAsLibarchiveDoes) {
    for (const auto& [name, data] : fixtures()) {
        expectSameListing(data, name);
    }
}

TEST_F(ZipListing, ExtractsAsLibarchiveDoes) {
    for (const auto& [name, data] : fixtures()) {
        if (name != "native-many.zip" && name != "native-dos-times.zip") {
            // libarchive refuses a central directory with a damaged extra
            // field.
            const bool refused = name == "libarchive-short-ut.zip" || name == "libarchive-overflowing-extra.zip";
            EXPECT_EQ(expectSameExtraction(data, name) > 0, !refused) << name;
        }
    }
}

// A zip comment may be up to 64 KiB long, so the end record may lie further
// back than libarchive looks: the engine lists and reads such a zip as
// libarchive reads the same zip with a short comment.
TEST_F(ZipListing, ReadsAZipWhoseEndRecordLibarchiveDoesNotFind) {
    const Bytes far = fixture("far-end-record.zip.far");
    const Bytes near = fixture("native-comment.zip");
    EXPECT_TRUE(listedNatively(far));
    const Listing engine = listingBy(kEngine, far);
    const Listing libarchive = listingBy(kLibarchive, near);
    ASSERT_EQ(engine.status, S_OK);
    EXPECT_EQ(listingBy(kLibarchive, far).status, S_FALSE);
    ASSERT_EQ(engine.items.size(), libarchive.items.size());
    for (std::size_t i = 0; i < engine.items.size(); ++i) {
        EXPECT_EQ(described(engine.items[i]), described(libarchive.items[i])) << "item " << i;
    }
    EXPECT_EQ(extractionAnswers(kEngine, far), extractionAnswers(kLibarchive, near));
}

// The DOS times are local: the same in every zone, as libarchive's mktime
// has them, across each zone's changes of daylight saving time.
TEST_F(ZipListing, ListsLocalTimesAsLibarchiveDoesInEveryZone) {
    const char* const before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    const Bytes times = fixtures().at("native-dos-times.zip");
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                             "America/St_Johns", "Pacific/Chatham", "Africa/Casablanca", "right/Europe/Paris",
                             "EST5EDT,M3.2.0,M11.1.0"}) {
        setenv("TZ", zone, 1);
        tzset();
        expectSameListing(times, zone);
    }
    if (before != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// Damage anywhere: both listings agree on whether the archive opens and on
// every item, and extraction answers alike.
TEST_F(ZipListing, AgreesWithLibarchiveOnDamagedCopies) {
    const std::map<std::string, Bytes> files = fixtures();
    std::mt19937 random(13);
    int native = 0;
    for (const std::string name : {"native-plain.zip", "native-zip64-all.zip", "native-extended-times.zip",
                                   "native-infozip.zip", "native-prefixed.zip", "native-symlinks.zip",
                                   "native-infozip-links.zip"}) {
        const Bytes& original = files.at(name);
        for (int round = 0; round < 400; ++round) {
            Bytes changed = original;
            for (unsigned n = 1 + random() % 3; n > 0; --n) {
                changed[random() % changed.size()] = static_cast<Byte>(random());
            }
            const std::string label = name + ", round " + std::to_string(round);
            expectSameListing(changed, label);
            native += listedNatively(changed) ? 1 : 0;
            if (round % 20 == 0) {
                expectSameExtraction(changed, label);
            }
        }
    }
    // Damage in the data leaves the listing to the engine.
    EXPECT_GT(native, 200);
}

// The listing reads the directory and the local headers, not the data:
// far less than the archive, where libarchive reads ahead into each member.
TEST(ZipListingReads, OnlyTheHeaders) {
    TempDir dir;
    const auto file = dir.path() / "big.zip";
    run("python3 -c \"import zipfile\nz = zipfile.ZipFile('" + file.string() +
        "', 'w')\nfor i in range(100): z.writestr('m%03d' % i, bytes([i]) * 65536)\nz.close()\"");
    const Bytes data = readFile(file);
    ASSERT_TRUE(listedNatively(data));
    const auto bytesReadToOpen = [&](const ReaderFactory& factory) {
        ComPtr<enginelib::InArchive> archive(new enginelib::InArchive(factory));
        ComPtr<MemoryInStream> stream(new MemoryInStream(data));
        EXPECT_EQ(archive->Open(stream.get(), nullptr, nullptr), S_OK);
        return stream->bytesRead();
    };
    const UInt64 engine = bytesReadToOpen(kEngine);
    EXPECT_LT(engine, data.size() / 50);
    EXPECT_LT(engine * 10, bytesReadToOpen(kLibarchive));
}

TEST(ZipListingCorpus, ListsEveryCorpusArchiveAsLibarchiveDoes) {
    int native = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TOBRIN_CORPUS_DIR "/libarchive")) {
        const Bytes data = readFile(entry.path());
        const std::string name = entry.path().filename().string();
        expectSameListing(data, name);
        if (listedNatively(data)) {
            ++native;
            EXPECT_GT(expectSameExtraction(data, name), 0u) << name;
        }
    }
    EXPECT_GT(native, 5);
}

// The converter against mktime itself, minute by minute over days that
// hold a change of daylight saving time, and over odd fields.
TEST(DosTime, GivesWhatMktimeGives) {
    const char* const before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    const auto dosTime = [](int year, int month, int day, int hour, int minute, int second) {
        return static_cast<UInt32>((((year - 1980) << 9 | month << 5 | day) << 16) |
                                   (hour << 11 | minute << 5 | second / 2));
    };
    const auto mktimeOf = [](UInt32 value) {
        struct tm fields {};
        fields.tm_year = static_cast<int>(((value >> 25) & 0x7F) + 80);
        fields.tm_mon = static_cast<int>((value >> 21) & 0x0F) - 1;
        fields.tm_mday = static_cast<int>((value >> 16) & 0x1F);
        fields.tm_hour = static_cast<int>((value >> 11) & 0x1F);
        fields.tm_min = static_cast<int>((value >> 5) & 0x3F);
        fields.tm_sec = static_cast<int>((value << 1) & 0x3E);
        fields.tm_isdst = -1;
        return static_cast<Int64>(mktime(&fields));
    };
    std::mt19937 random(7);
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Europe/Dublin"}) {
        setenv("TZ", zone, 1);
        enginelib::DosTimeConverter converter;
        for (const auto& [month, day] : {std::pair{3, 28}, {10, 31}, {3, 14}, {11, 7}, {4, 4}, {10, 3}}) {
            for (int minute = 0; minute < 24 * 60; minute += 5) {
                const UInt32 value = dosTime(2021, month, day, minute / 60, minute % 60, 10);
                ASSERT_EQ(converter.toUnix(value), mktimeOf(value)) << zone << " " << month << "/" << day << " "
                                                                    << minute;
            }
        }
        for (int round = 0; round < 20000; ++round) {
            const auto value = static_cast<UInt32>(random());
            ASSERT_EQ(converter.toUnix(value), mktimeOf(value)) << zone << " " << std::hex << value;
        }
    }
    if (before != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
}  // namespace enginetest
