// One archive object asked for one item per Extract call, in any order,
// answers exactly what a freshly opened object answers for that item: the
// engine's reader carried over between calls must never show.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

// What one Extract call of a single item gave.
struct ItemAnswer {
    HRESULT status = S_OK;
    std::vector<ExtractEvent> events;
    Bytes data;

    bool operator==(const ItemAnswer& other) const {
        return status == other.status && data == other.data && events.size() == other.events.size() &&
               std::equal(events.begin(), events.end(), other.events.begin(), [](const auto& a, const auto& b) {
                   return a.kind == b.kind && a.index == b.index && a.value == b.value;
               });
    }
};

std::ostream& operator<<(std::ostream& out, const ItemAnswer& answer) {
    out << "status " << std::hex << answer.status << std::dec << ", " << answer.data.size() << " bytes, events";
    for (const ExtractEvent& event : answer.events) {
        out << ' ' << int(event.kind) << ':' << event.index << ':' << event.value;
    }
    return out;
}

ItemAnswer extractOne(IInArchive& archive, UInt32 index) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ItemAnswer answer;
    answer.status = archive.Extract(&index, 1, 0, callback.get());
    answer.events = callback->events();
    if (callback->data().count(index) != 0) {
        answer.data = callback->data().at(index);
    }
    return answer;
}

UInt32 itemCount(IInArchive& archive) {
    UInt32 count = 0;
    EXPECT_EQ(archive.GetNumberOfItems(&count), S_OK);
    return count;
}

// Every item on its own, each from a freshly opened object.
std::vector<ItemAnswer> freshAnswers(Byte format, const Bytes& data) {
    std::vector<ItemAnswer> answers;
    const UInt32 count = itemCount(*openArchive(format, data).archive.get());
    for (UInt32 index = 0; index < count; ++index) {
        Opened opened = openArchive(format, data);
        answers.push_back(extractOne(*opened.archive.get(), index));
    }
    return answers;
}

void expectSameAnswersInAnyOrder(Byte format, const Bytes& data, const std::string& name) {
    const std::vector<ItemAnswer> expected = freshAnswers(format, data);
    const auto count = static_cast<UInt32>(expected.size());
    std::vector<UInt32> ascending(count);
    for (UInt32 index = 0; index < count; ++index) {
        ascending[index] = index;
    }
    // Forward, backward, and forward again over what the first pass left.
    std::vector<UInt32> order = ascending;
    order.insert(order.end(), ascending.rbegin(), ascending.rend());
    for (UInt32 index = 0; index < count; index += 2) {
        order.push_back(index);
    }
    Opened opened = openArchive(format, data);
    ASSERT_EQ(opened.status, S_OK) << name;
    for (const UInt32 index : order) {
        EXPECT_EQ(extractOne(*opened.archive.get(), index), expected[index]) << name << " item " << index;
    }
}

// The format ids a corpus file may be, by its extension.
std::vector<Byte> candidateFormats(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    if (extension == ".zip" || file.filename().string().find("zip_sfx") != std::string::npos) return {kZip};
    if (extension == ".7z") return {kSevenZip};
    if (extension == ".rar") return {kRar, kRar5};
    if (extension == ".tar") return {kTar};
    if (extension == ".cab") return {kCab};
    if (extension == ".iso") return {kIso, kUdf};
    if (extension == ".lzh" || extension == ".lha") return {kLzh};
    if (extension == ".cpio" || extension == ".newc" || extension == ".bin") return {kCpio};
    if (extension == ".xar") return {kXar};
    if (extension == ".ar") return {kAr};
    if (extension == ".rpm") return {kRpm};
    return {};
}

// Some corpus files list items of many gigabytes (sparse, forged sizes);
// they are left to the tests that read them once.
bool smallEnoughToCompare(IInArchive& archive) {
    constexpr UInt64 kMaxTotal = 64u << 20;
    constexpr std::size_t kMaxItems = 2000;
    const std::vector<ListedItem> items = listItems(archive);
    UInt64 total = 0;
    for (const ListedItem& item : items) {
        total += item.size.value_or(0);
    }
    return items.size() <= kMaxItems && total <= kMaxTotal;
}

// Good and damaged archives of every format in the corpus.
TEST(ItemPerCall, CorpusArchivesAnswerAsIfFreshlyOpened) {
    int archives = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus("libarchive"))) {
        for (const Byte format : candidateFormats(entry.path())) {
            const Bytes data = readFile(entry.path());
            Opened opened = openArchive(format, data);
            if (opened.status != S_OK) {
                continue;
            }
            if (!smallEnoughToCompare(*opened.archive.get())) {
                break;
            }
            expectSameAnswersInAnyOrder(format, data, entry.path().filename().string());
            ++archives;
            break;
        }
    }
    EXPECT_GT(archives, 100);
}

// Archives written here, then damaged in their middle and at their end.
TEST(ItemPerCall, DamagedArchivesAnswerAsIfFreshlyOpened) {
    TempDir dir;
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    for (const auto& [writer, format] : {std::pair{"zip", kZip}, std::pair{"tar", kTar}, std::pair{"7zip", kSevenZip},
                                         std::pair{"cpio", kCpio}, std::pair{"xar", kXar}}) {
        const auto file = dir.path() / (std::string("archive.") + writer);
        run("python3 " + kScript + " " + writer + " " + quoted(dir.path() / "tree") + " " + quoted(file));
        const Bytes whole = readFile(file);
        expectSameAnswersInAnyOrder(format, whole, writer);
        for (const std::size_t at : {whole.size() / 3, whole.size() / 2, whole.size() * 2 / 3}) {
            Bytes flipped = whole;
            for (std::size_t i = at; i < at + 16 && i < flipped.size(); ++i) {
                flipped[i] ^= 0x5A;
            }
            if (openArchive(format, flipped).status == S_OK) {
                expectSameAnswersInAnyOrder(format, flipped, std::string(writer) + " flipped at " + std::to_string(at));
            }
            Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
            if (openArchive(format, truncated).status == S_OK) {
                expectSameAnswersInAnyOrder(format, truncated, std::string(writer) + " cut at " + std::to_string(at));
            }
        }
    }
}

}  // namespace
}  // namespace enginetest
