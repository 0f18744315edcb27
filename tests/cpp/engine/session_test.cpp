// One archive object asked for one item per Extract call, in any order,
// answers exactly what a freshly opened object answers for that item: the
// engine's reader carried over between calls must never show.
#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace enginetest {
namespace {

// Run with python3 in two forms: "tree" and a folder to fill, or a writer's name, that folder and
// the archive to write.
const std::string kScript = ENGINE_FIXTURE_SCRIPT;

// What one Extract call of a single item gave.
struct ItemAnswer {
    HRESULT status = S_OK;
    std::vector<ExtractEvent> events;
    Bytes data;

    bool operator==(const ItemAnswer& other) const {
        // The sizes are compared first because std::equal takes its length from the first list
        // alone and would run past a shorter second one.
        return status == other.status && data == other.data && events.size() == other.events.size() &&
               std::equal(events.begin(), events.end(), other.events.begin(), [](const auto& a, const auto& b) {
                   return a.kind == b.kind && a.index == b.index && a.value == b.value;
               });
    }
};

// GoogleTest prints both answers with this when a comparison fails. Only the size of the data is
// shown, so two answers that print alike may still differ in their bytes.
std::ostream& operator<<(std::ostream& out, const ItemAnswer& answer) {
    out << "status " << std::hex << answer.status << std::dec << ", " << answer.data.size() << " bytes, events";
    for (const ExtractEvent& event : answer.events) {
        out << ' ' << int(event.kind) << ':' << event.index << ':' << event.value;
    }
    return out;
}

// The items' data comes one after the other in `data`.
ItemAnswer extractSome(IInArchive& archive, const std::vector<UInt32>& indices) {
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ItemAnswer answer;
    answer.status = archive.Extract(indices.data(), static_cast<UInt32>(indices.size()), 0, callback.get());
    answer.events = callback->events();
    for (const UInt32 index : indices) {
        // An item for which the callback holds no data adds nothing. The bytes are joined in the
        // order of the request, whatever order the archive delivered them in.
        if (callback->data().count(index) != 0) {
            const Bytes& data = callback->data().at(index);
            answer.data.insert(answer.data.end(), data.begin(), data.end());
        }
    }
    return answer;
}

ItemAnswer extractOne(IInArchive& archive, UInt32 index) { return extractSome(archive, {index}); }

UInt32 itemCount(IInArchive& archive) {
    UInt32 count = 0;
    EXPECT_EQ(archive.GetNumberOfItems(&count), S_OK);
    return count;
}

// Every item on its own, each from a freshly opened object.
std::vector<ItemAnswer> freshAnswers(Byte format, const Bytes& data) {
    // The data must be of a kind that opens, as the status is not looked at here.
    std::vector<ItemAnswer> answers;
    const UInt32 count = itemCount(*openArchive(format, data).archive.get());
    for (UInt32 index = 0; index < count; ++index) {
        // Opening again for every item is the point of this function: no answer can depend on an
        // item extracted before it, which makes the answers fit to serve as the reference.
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
    // With four items the order is 0 1 2 3, 3 2 1 0, 0 2. It thus holds steps forward and back,
    // jumps over an item, and the same item twice in a row at each turn.
    order.insert(order.end(), ascending.rbegin(), ascending.rend());
    for (UInt32 index = 0; index < count; index += 2) {
        order.push_back(index);
    }
    // This one object serves the whole order, so whatever its reader keeps from one call is there
    // in the next.
    Opened opened = openArchive(format, data);
    ASSERT_EQ(opened.status, S_OK) << name;
    for (const UInt32 index : order) {
        EXPECT_EQ(extractOne(*opened.archive.get(), index), expected[index]) << name << " item " << index;
    }
}

// The format ids a corpus file may be, by its extension.
std::vector<Byte> candidateFormats(const std::filesystem::path& file) {
    // The comparison is exact, so an extension in capitals matches nothing. An empty result makes
    // the corpus test pass over the file.
    const std::string extension = file.extension().string();
    // Self-extracting zips are known by their file name, since their extension does not tell.
    if (extension == ".zip" || file.filename().string().find("zip_sfx") != std::string::npos) return {kZip};
    if (extension == ".7z") return {kSevenZip};
    // Where there are two ids the caller tries them in this order and stays with the first that
    // opens.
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
    // 64 MiB in all, counting an item of unknown size as zero. The limits matter because the work
    // multiplies: 2000 items mean 2000 fresh opens with one extraction each, and then 5000 more
    // extractions from the shared object.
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
                // Not this format, so the next candidate id is tried. The two breaks below leave
                // the file altogether, once it proved too large or has been compared.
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
    // Keeps the test from passing without having compared much, for instance when the corpus
    // folder is nearly empty or most files no longer open.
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
        // For a file of 3000 bytes the places are 1000, 1500 and 2000. At the first, bytes 1000 to
        // 1015 are changed in one copy, and another copy keeps only the first 1000 bytes.
        for (const std::size_t at : {whole.size() / 3, whole.size() / 2, whole.size() * 2 / 3}) {
            Bytes flipped = whole;
            for (std::size_t i = at; i < at + 16 && i < flipped.size(); ++i) {
                flipped[i] ^= 0x5A;
            }
            // Damage may keep the archive from opening, and then there are no items to compare.
            // What still opens must answer alike from a used and a fresh object, errors included.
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

// A zip of plain members (read directly) and a tar (read by libarchive).
std::vector<std::pair<Byte, Bytes>> plainArchives(const TempDir& dir) {
    // The archives are read into memory, so the pairs returned do not depend on the folder any
    // more.
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    std::vector<std::pair<Byte, Bytes>> archives;
    for (const auto& [writer, format] : {std::pair{"zip", kZip}, std::pair{"tar", kTar}}) {
        const auto file = dir.path() / (std::string("archive.") + writer);
        run("python3 " + kScript + " " + writer + " " + quoted(dir.path() / "tree") + " " + quoted(file));
        archives.emplace_back(format, readFile(file));
    }
    return archives;
}

// The last file item: one with data.
UInt32 lastFileOf(IInArchive& archive) {
    const std::vector<ListedItem> items = listItems(archive);
    // The index is tested and then lowered, so three items are visited as 2, 1, 0, and an empty
    // list ends the loop at once without the unsigned index wrapping inside it. The result is 0 as
    // well when no item has data.
    for (auto index = static_cast<UInt32>(items.size()); index-- > 0;) {
        if (!items[index].isDir && items[index].size.value_or(0) > 0) {
            return index;
        }
    }
    return 0;
}

// A call that failed on its output or its input leaves nothing behind for
// the calls after it.
TEST(ItemPerCall, AFailedCallDoesNotFailTheNext) {
    TempDir dir;
    for (const auto& [format, data] : plainArchives(dir)) {
        const std::vector<ItemAnswer> expected = freshAnswers(format, data);
        Opened opened = openArchive(format, data);
        ASSERT_EQ(opened.status, S_OK);
        // An item with data is needed: an empty file or a folder might cause no write, and the
        // failure set up below would never be met.
        UInt32 index = lastFileOf(*opened.archive.get());

        ComPtr<RecordingExtractCallback> failingWrites(new RecordingExtractCallback);
        failingWrites->failWrites(E_OUTOFMEMORY);
        // The callback's own status has to come out of Extract. The read failure further down uses
        // another code, so one fixed error could not satisfy both.
        EXPECT_EQ(opened.archive->Extract(&index, 1, 0, failingWrites.get()), E_OUTOFMEMORY);
        for (UInt32 i = 0; i < expected.size(); ++i) {
            // All items are asked for again, the one that just failed among them, and each must
            // match its fresh answer.
            EXPECT_EQ(extractOne(*opened.archive.get(), i), expected[i]) << int(format) << " item " << i;
        }

        opened.stream->failReadsWith(E_ABORT);
        ComPtr<RecordingExtractCallback> failingReads(new RecordingExtractCallback);
        EXPECT_EQ(opened.archive->Extract(&index, 1, 0, failingReads.get()), E_ABORT);
        // Lets reads succeed again. The archive object is the same one, so a failure remembered
        // from the last call would show in the answers that follow.
        opened.stream->failReadsWith(S_OK);
        for (UInt32 i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(extractOne(*opened.archive.get(), i), expected[i]) << int(format) << " item " << i;
        }
    }
}

// An output stream that, at its first write, asks the same archive for
// other items, as a callback is free to do.
class NestingStream final : public RefCounted, public ISequentialOutStream {
public:
    // The archive, the answer and the data are held by reference, so whoever owns them has to
    // outlive the stream. The indices are copied.
    NestingStream(IInArchive& archive, std::vector<UInt32> inner, ItemAnswer& innerAnswer, Bytes& data)
        : m_archive(archive), m_inner(inner), m_innerAnswer(innerAnswer), m_data(data) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Write(const void* data, UInt32 size, UInt32* processed) override {
        if (!m_nested) {
            // Set before the nested call, so each stream makes that call once, whatever happens
            // during it.
            m_nested = true;
            // The nested call runs to its end while the outer Extract is still waiting inside this
            // Write. It uses a recording callback of its own, so its output does not come through
            // this stream.
            m_innerAnswer = extractSome(m_archive, m_inner);
        }
        const auto* bytes = static_cast<const Byte*>(data);
        // The bytes are copied only after the nested call. They still belong to the outer call, so
        // if the inner one had reused that buffer, the outer data would come out wrong and the
        // test would notice.
        m_data.insert(m_data.end(), bytes, bytes + size);
        *processed = size;
        return S_OK;
    }

private:
    IInArchive& m_archive;
    const std::vector<UInt32> m_inner;
    ItemAnswer& m_innerAnswer;
    Bytes& m_data;
    bool m_nested = false;
};

class NestingCallback final : public RefCounted, public IArchiveExtractCallback {
public:
    NestingCallback(IInArchive& archive, std::vector<UInt32> inner) : m_archive(archive), m_inner(std::move(inner)) {}
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT SetTotal(UInt64) override { return S_OK; }
    HRESULT SetCompleted(const UInt64*) override { return S_OK; }
    HRESULT GetStream(UInt32, ISequentialOutStream** out, Int32) override {
        // The stream writes into members of this callback, and the index is ignored. The outer
        // call should therefore ask for a single item, or the data of several would run together.
        auto* stream = new NestingStream(m_archive, m_inner, innerAnswer, data);
        // The reference taken here passes to the caller of GetStream, who releases it when done,
        // as COM requires for an interface handed out.
        stream->AddRef();
        *out = stream;
        return S_OK;
    }
    HRESULT PrepareOperation(Int32) override { return S_OK; }
    HRESULT SetOperationResult(Int32 value) override {
        result = value;
        return S_OK;
    }

    ItemAnswer innerAnswer;
    Bytes data;
    // Stays at -1 until the archive reports a result.
    Int32 result = -1;

private:
    IInArchive& m_archive;
    const std::vector<UInt32> m_inner;
};

// Members large enough to take several writes each.
TEST(ItemPerCall, ACallMadeFromInsideAWriteLeavesTheOuterCallWhole) {
    TempDir dir;
    const auto file = dir.path() / "nest.zip";
    // Each member is 900000 bytes drawn from nine characters with its own seed. The contents are
    // the same on every run but differ between members, so a mix-up of items shows, and such
    // random text stays large even when deflated.
    run("python3 -c \"import zipfile, random\nz = zipfile.ZipFile('" + file.string() + "', 'w', zipfile.ZIP_DEFLATED)\n"
        "for n in range(3):\n    r = random.Random(n)\n"
        "    z.writestr('m%d' % n, bytes(r.choice(b'abcdefgh ') for _ in range(900000)))\nz.close()\"");
    const Bytes data = readFile(file);
    const std::vector<ItemAnswer> expected = freshAnswers(kZip, data);
    ASSERT_EQ(expected.size(), 3u);
    // The nested call asks for an item before the outer one, then for one after it, and last for
    // the very item being written.
    for (const auto& [outer, inner] : {std::pair{1u, 0u}, std::pair{0u, 1u}, std::pair{2u, 2u}}) {
        Opened opened = openArchive(kZip, data);
        ComPtr<NestingCallback> callback(new NestingCallback(*opened.archive.get(), {inner}));
        UInt32 index = outer;
        EXPECT_EQ(opened.archive->Extract(&index, 1, 0, callback.get()), S_OK);
        EXPECT_EQ(callback->result, engine::kOK) << outer << " around " << inner;
        // Covers the bytes written after the nested call too, so the outer decoding must have gone
        // on from exactly where it was interrupted.
        EXPECT_EQ(callback->data, expected[outer].data) << outer << " around " << inner;
        EXPECT_EQ(callback->innerAnswer, expected[inner]) << outer << " around " << inner;
    }
}

// Many damaged members and then a good one, all asked for by one call made
// from inside a write: answered as a fresh object answers that call.
TEST(ItemPerCall, ANestedCallOverDamagedMembersAnswersAsAFreshCall) {
    TempDir dir;
    const auto file = dir.path() / "damaged.zip";
    // Index 0 is the outer member, 1 to 12 are the bad ones and 13 is the good one, which is why
    // the slice is [1:13]. A local zip header has 30 fixed bytes followed by the name, so start is
    // where the deflated data begins. Four bytes inside it are overwritten while the central
    // directory stays intact, so the archive still opens and lists all 14.
    run("python3 -c \"import zipfile\nz = zipfile.ZipFile('" + file.string() + "', 'w', zipfile.ZIP_DEFLATED)\n"
        "z.writestr('outer', b'outer member ' * 100000)\n"
        "for n in range(12):\n    z.writestr('bad%d' % n, b'damaged member %d ' % n * 500)\n"
        "z.writestr('good', b'good member ' * 500)\nz.close()\n"
        "data = bytearray(open('" + file.string() + "', 'rb').read())\n"
        "for info in zipfile.ZipFile('" + file.string() + "').infolist()[1:13]:\n"
        "    start = info.header_offset + 30 + len(info.filename)\n"
        "    data[start + 2:start + 6] = bytes([255] * 4)\n"
        "open('" + file.string() + "', 'wb').write(data)\"");
    const Bytes data = readFile(file);
    std::vector<UInt32> inner;
    for (UInt32 index = 1; index <= 13; ++index) {
        inner.push_back(index);
    }
    // The reference is one call for all 13 items on a fresh object, not 13 separate calls, because
    // the nested request is a single call as well.
    const ItemAnswer expected = extractSome(*openArchive(kZip, data).archive.get(), inner);
    int failures = 0;
    for (const ExtractEvent& event : expected.events) {
        failures += event.kind == ExtractEvent::Result && event.value != engine::kOK ? 1 : 0;
    }
    // Makes sure that the fixture is what the test needs: the twelve damaged members fail and the
    // good one after them does not.
    ASSERT_EQ(failures, 12);
    Opened opened = openArchive(kZip, data);
    ASSERT_EQ(opened.status, S_OK);
    ComPtr<NestingCallback> callback(new NestingCallback(*opened.archive.get(), inner));
    UInt32 outer = 0;
    EXPECT_EQ(opened.archive->Extract(&outer, 1, 0, callback.get()), S_OK);
    EXPECT_EQ(callback->result, engine::kOK);
    // Compares status, events and data, so each failure has to be reported for the same item, in
    // the same order and with the same result as in the fresh call.
    EXPECT_EQ(callback->innerAnswer, expected);
}

}  // namespace
}  // namespace enginetest
