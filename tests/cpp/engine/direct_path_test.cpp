// The engine's archive object with the direct zip reader answers exactly as
// the same object without it, where every member goes through libarchive:
// the same results, the same callback calls and the same bytes for every
// item that comes out whole, good archives and damaged ones, one item per
// call and all at once. (What an output stream was given before an item
// failed may differ: that data is not the item, and callers drop it.) The
// one exception is data libarchive reports whole although it fails its
// CRC: the direct reader fails it.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ids.h"
#include "engine_test_support.h"
#include "enginelib/core/in_archive.h"
#include "enginelib/formats/zip/zip_direct_reader.h"
#include "enginelib/formats/zip/zip_profile.h"
#include "enginelib/libarchive/libarchive_reader.h"
#include "platform/utf.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

const enginelib::LibarchiveProfile& zipTraits() { return enginelib::profiles::zip; }

// An archive object whose reader reads through libarchive as `traits` says.
enginelib::InArchive* newArchive(const enginelib::LibarchiveProfile& traits) {
    return new enginelib::InArchive([traits] { return enginelib::makeLibarchiveReader(traits); });
}

// The zip format as it would be without direct access.
enginelib::LibarchiveProfile libarchiveOnly() {
    enginelib::LibarchiveProfile traits = zipTraits();
    traits.directReader = nullptr;
    return traits;
}

struct Answer {
    HRESULT status = S_OK;
    std::vector<ExtractEvent> events;
    std::map<UInt32, Bytes> data;
};

bool operator==(const Answer& a, const Answer& b) {
    const auto sameEvent = [](const ExtractEvent& x, const ExtractEvent& y) {
        return x.kind == y.kind && x.index == y.index && x.value == y.value;
    };
    if (a.status != b.status || a.events.size() != b.events.size() ||
        !std::equal(a.events.begin(), a.events.end(), b.events.begin(), sameEvent)) {
        return false;
    }
    for (const ExtractEvent& event : a.events) {
        const bool whole = event.kind == ExtractEvent::Result && event.value == engine::kOK;
        if (whole && (a.data.count(event.index) != b.data.count(event.index) ||
                      (a.data.count(event.index) != 0 && a.data.at(event.index) != b.data.at(event.index)))) {
            return false;
        }
    }
    return true;
}

std::ostream& operator<<(std::ostream& out, const Answer& answer) {
    out << "status " << std::hex << answer.status << std::dec << ", results";
    for (const ExtractEvent& event : answer.events) {
        if (event.kind == ExtractEvent::Result) {
            out << ' ' << event.index << '=' << event.value;
        }
    }
    return out;
}

// Every way a caller asks for items, from one archive object.
std::vector<Answer> answersOf(const enginelib::LibarchiveProfile& traits, const Bytes& data) {
    ComPtr<enginelib::InArchive> archive(newArchive(traits));
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    std::vector<Answer> answers;
    if (archive->Open(stream.get(), nullptr, nullptr) != S_OK) {
        return answers;
    }
    UInt32 count = 0;
    archive->GetNumberOfItems(&count);
    const auto ask = [&](const UInt32* indices, UInt32 size, bool testMode) {
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        Answer answer;
        answer.status = archive->Extract(indices, size, testMode ? 1 : 0, callback.get());
        answer.events = callback->events();
        answer.data = callback->data();
        answers.push_back(std::move(answer));
    };
    ask(nullptr, engine::kAllItems, false);
    ask(nullptr, engine::kAllItems, true);
    for (UInt32 index = count; index-- > 0;) {
        ask(&index, 1, false);
    }
    for (UInt32 index = 0; index < count; ++index) {
        ask(&index, 1, false);
    }
    return answers;
}

bool directReaderTakes(const Bytes& data) {
    const enginelib::LibarchiveProfile traits = libarchiveOnly();  // the archive refers to it
    ComPtr<enginelib::InArchive> archive(newArchive(traits));
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    if (archive->Open(stream.get(), nullptr, nullptr) != S_OK) {
        return false;
    }
    std::vector<enginelib::Item> items;
    for (const ListedItem& listed : listItems(*archive.get())) {
        enginelib::Item item;
        item.size = listed.size;
        item.isDir = listed.isDir;
        if (listed.path) {
            item.path = platform::fromUtf8(*listed.path);
        }
        items.push_back(item);
    }
    ComPtr<MemoryInStream> again(new MemoryInStream(data));
    return enginelib::makeZipDirectReader(*again.get(), data.size(), items) != nullptr;
}

void expectSameAnswers(const Bytes& data, const std::string& name) {
    const std::vector<Answer> direct = answersOf(zipTraits(), data);
    const std::vector<Answer> general = answersOf(libarchiveOnly(), data);
    ASSERT_EQ(direct.size(), general.size()) << name;
    for (std::size_t i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(direct[i], general[i]) << name << ", request " << i;
    }
}

Bytes pythonZip(const std::filesystem::path& dir, const std::string& body) {
    const auto file = dir / "made.zip";
    run("python3 -c \"import zipfile, random\nz = zipfile.ZipFile('" + file.string() + "', 'w')\n" + body +
        "\nz.close()\"");
    return readFile(file);
}

// Python's zipfile writes the plain members the direct reader takes.
const char* const kMixedMembers =
    "z.writestr('dir/', b'')\n"
    "z.writestr('dir/text.txt', b'line of text\\n' * 500, zipfile.ZIP_DEFLATED)\n"
    "z.writestr('stored.bin', bytes(range(256)) * 40, zipfile.ZIP_STORED)\n"
    "z.writestr('empty.txt', b'', zipfile.ZIP_DEFLATED)\n"
    "z.writestr('noise.bin', random.Random(3).getrandbits(8 * 70000).to_bytes(70000, 'little'), zipfile.ZIP_DEFLATED)\n"
    "z.writestr('bz.txt', b'bzip2 member' * 300, zipfile.ZIP_BZIP2)\n"
    "z.writestr('xz.txt', b'lzma member' * 300, zipfile.ZIP_LZMA)\n"
    "z.writestr('d\\u00e9j\\u00e0.txt', b'accented name', zipfile.ZIP_DEFLATED)\n"
    "z.writestr('last.txt', b'the end' * 99, zipfile.ZIP_DEFLATED)\n"
    // Data of other file types, which libarchive refuses.
    "for name, kind in (('device', 0o020000), ('socket', 0o140000), ('unknown', 0o030000)):\n"
    "    info = zipfile.ZipInfo(name)\n"
    "    info.external_attr = (kind | 0o644) << 16\n"
    "    z.writestr(info, b'not a plain file')";

// Bytes read from the archive to extract one small member: the direct
// reader reads the member and nothing more; libarchive reads a block ahead.
UInt64 bytesReadFor(const enginelib::LibarchiveProfile& traits, const Bytes& data, UInt32 index) {
    ComPtr<enginelib::InArchive> archive(newArchive(traits));
    ComPtr<MemoryInStream> stream(new MemoryInStream(data));
    EXPECT_EQ(archive->Open(stream.get(), nullptr, nullptr), S_OK);
    const UInt64 before = stream->bytesRead();
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    EXPECT_EQ(archive->Extract(&index, 1, 0, callback.get()), S_OK);
    EXPECT_EQ(callback->results().at(index), engine::kOK);
    return stream->bytesRead() - before;
}

TEST(DirectZip, TakesTheArchivesPythonWrites) {
    TempDir dir;
    EXPECT_TRUE(directReaderTakes(pythonZip(dir.path(), kMixedMembers)));
}

TEST(DirectZip, ReadsAPlainMemberDirectly) {
    TempDir dir;
    const Bytes data = pythonZip(dir.path(), "z.writestr('big.bin', bytes(range(256)) * 4000, zipfile.ZIP_STORED)\n"
                                             "z.writestr('small.txt', b'small', zipfile.ZIP_DEFLATED)");
    const enginelib::LibarchiveProfile general = libarchiveOnly();
    EXPECT_LT(bytesReadFor(zipTraits(), data, 1), 256u);
    EXPECT_GT(bytesReadFor(general, data, 1), 4096u);
}

TEST(DirectZip, AnswersAsLibarchiveOnGoodArchives) {
    TempDir dir;
    const Bytes mixed = pythonZip(dir.path(), kMixedMembers);
    expectSameAnswers(mixed, "mixed members");
    // The answers above came the direct way: the last plain member is
    // reached without reading the members before it.
    constexpr UInt32 kLastPlain = 8;
    EXPECT_LT(bytesReadFor(zipTraits(), mixed, kLastPlain), bytesReadFor(libarchiveOnly(), mixed, kLastPlain) / 10);
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    run("python3 " + kScript + " zip " + quoted(dir.path() / "tree") + " " + quoted(dir.path() / "tree.zip"));
    expectSameAnswers(readFile(dir.path() / "tree.zip"), "tree");
    // bsdtar: symbolic links, data descriptors, an encrypted member.
    run("cd " + quoted(dir.path() / "tree") + " && ln -s target link && bsdtar -cf " +
        quoted(dir.path() / "bsdtar.zip") + " --format zip . && bsdtar -cf " + quoted(dir.path() / "secret.zip") +
        " --format zip --options zip:encryption=zipcrypt --passphrase pw .");
    expectSameAnswers(readFile(dir.path() / "bsdtar.zip"), "bsdtar");
    expectSameAnswers(readFile(dir.path() / "secret.zip"), "encrypted");
}

TEST(DirectZip, AnswersAsLibarchiveOnTheCorpusZips) {
    int archives = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus("libarchive"))) {
        const std::string name = entry.path().filename().string();
        const bool zipNamed = entry.path().extension() == ".zip" || name.rfind("test_read_format_zip", 0) == 0 ||
                              name.rfind("test_compat_zip", 0) == 0;
        if (!zipNamed || entry.path().extension() == ".uu" || std::filesystem::file_size(entry.path()) > (4u << 20)) {
            continue;
        }
        expectSameAnswers(readFile(entry.path()), name);
        ++archives;
    }
    EXPECT_GT(archives, 20);
}

// Members that state no data but a CRC, whose data libarchive alone
// reports whole and empty: the engine fails them, and reads the others.
// "streamed": a streaming writer put each member's CRC and sizes in a data
// descriptor after its data; the directory entry of one lost its sizes.
// "disagreeing": both headers of one member lost their sizes, and another
// member's headers disagree on its size (libarchive lists the local one).
const char* const kMembersWithoutSizes = R"(import io, struct, sys, zipfile

class Pipe(io.RawIOBase):
    def __init__(self): self.data = bytearray()
    def writable(self): return True
    def write(self, b): self.data += b; return len(b)

def build(out):
    with zipfile.ZipFile(out, "w") as z:
        for name, kind in (("first.txt", 8), ("lost.bin", 0), ("last.txt", 8)):
            info = zipfile.ZipInfo(name)
            info.compress_type = kind
            with z.open(info, "w") as w:
                w.write(name.encode() * 100)

def header(data, signature, name):
    name_at = 30 if signature == b"PK\3\4" else 46
    at = data.find(signature)
    while data[at + name_at:at + name_at + len(name)] != name:
        at = data.find(signature, at + 1)
    return at

if sys.argv[1] == "streamed":
    out = Pipe()
    build(out)
    data = out.data
else:
    out = io.BytesIO()
    build(out)
    data = bytearray(out.getvalue())
    struct.pack_into("<Q", data, header(data, b"PK\3\4", b"lost.bin") + 18, 0)
    struct.pack_into("<I", data, header(data, b"PK\1\2", b"first.txt") + 24, 5)
struct.pack_into("<Q", data, header(data, b"PK\1\2", b"lost.bin") + 20, 0)
open(sys.argv[2], "wb").write(data)
)";

TEST(DirectZip, FailsMembersThatStateNoDataButAChecksum) {
    TempDir dir;
    const auto script =
        dir.write("make.py", Bytes(kMembersWithoutSizes, kMembersWithoutSizes + std::strlen(kMembersWithoutSizes)));
    const auto repeated = [](const std::string& name) {
        Bytes bytes;
        for (int i = 0; i < 100; ++i) {
            bytes.insert(bytes.end(), name.begin(), name.end());
        }
        return bytes;
    };
    const std::map<UInt32, Bytes> whole = {{0, repeated("first.txt")}, {2, repeated("last.txt")}};
    for (const std::string variant : {"streamed", "disagreeing"}) {
        const auto file = dir.path() / (variant + ".zip");
        run("python3 " + quoted(script) + " " + variant + " " + quoted(file));
        const Bytes data = readFile(file);
        // All items, in test mode too, and each one alone.
        for (const Answer& direct : answersOf(zipTraits(), data)) {
            EXPECT_EQ(direct.status, S_OK) << variant;
            for (const ExtractEvent& event : direct.events) {
                if (event.kind == ExtractEvent::Result) {
                    EXPECT_EQ(event.value, event.index == 1 ? engine::kCRCError : engine::kOK)
                        << variant << ": " << direct;
                }
            }
            for (const auto& [index, bytes] : whole) {
                if (direct.data.count(index) != 0) {
                    EXPECT_EQ(direct.data.at(index), bytes) << variant;
                }
            }
        }
        const std::vector<Answer> general = answersOf(libarchiveOnly(), data);
        ASSERT_FALSE(general.empty());
        const std::vector<ExtractEvent>& events = general.front().events;
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const ExtractEvent& event) {
            return event.kind == ExtractEvent::Result && event.index == 1 && event.value == engine::kOK;
        })) << variant;
        EXPECT_TRUE(general.front().data.at(1).empty()) << variant;
    }
}

// Bytes changed in every part of the archive: local headers, data, the
// central directory; and the archive cut short.
TEST(DirectZip, AnswersAsLibarchiveOnDamagedArchives) {
    TempDir dir;
    // A member far larger than one read, damaged at several depths.
    Bytes large = pythonZip(dir.path(), "z.writestr('large.txt', b''.join(b'line %d\\n' % n for n in range(200000)), "
                                        "zipfile.ZIP_DEFLATED)\nz.writestr('after.txt', b'after', zipfile.ZIP_DEFLATED)");
    for (const std::size_t at : {std::size_t{5000}, std::size_t{100000}, large.size() / 2}) {
        Bytes damaged = large;
        damaged[at] ^= 0x5A;
        expectSameAnswers(damaged, "large member damaged at " + std::to_string(at));
    }
    const Bytes whole = pythonZip(dir.path(), kMixedMembers);
    for (std::size_t at = 0; at < whole.size(); at += whole.size() / 97 + 1) {
        Bytes flipped = whole;
        flipped[at] ^= 0x21;
        expectSameAnswers(flipped, "byte " + std::to_string(at) + " flipped");
    }
    for (const std::size_t cut : {whole.size() - 1, whole.size() - 22, whole.size() / 2}) {
        expectSameAnswers(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)),
                          "cut at " + std::to_string(cut));
    }
}

}  // namespace
}  // namespace enginetest
