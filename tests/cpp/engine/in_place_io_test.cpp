// Decoders that read a stream shown in memory in place and decode into
// memory the output stream lends (as the Python module's streams do) give
// exactly what the plain Read and Write streams give: the same results,
// the same data, the same failures, damaged archives and failing outputs
// included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"

namespace enginetest {
namespace {

constexpr Byte kZip = 0x01;
constexpr Byte kTar = 0xEE;
constexpr Byte kGzip = 0xEF;

// Writes the fixtures: members around the decoders' 256 KiB chunk, made of
// text that deflates well and noise that does not.
const char* const kFixtureScript = R"PY(
import gzip, io, random, sys, tarfile, zipfile
folder = sys.argv[1]
rng = random.Random(5)
def noise(n): return bytes(rng.getrandbits(8) for _ in range(n))
def text(n): return (b"in place and windows %d\n" * (n // 20 + 1))[:n]
sizes = [0, 1, 262143, 262144, 262145, 1048583]
members = [(f"text{n}", text(n)) for n in sizes] + [(f"noise{n}", noise(n)) for n in sizes[:5]]
def write(name, data):
    open(f"{folder}/{name}", "wb").write(data)
def zip_of(method):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("folder/", b"")
        for name, data in members:
            z.writestr(name, data, method)
    return buffer.getvalue()
deflated = zip_of(zipfile.ZIP_DEFLATED)
write("deflated.zip", deflated)
write("stored.zip", zip_of(zipfile.ZIP_STORED))
write("prefixed.zip", b"#!/usr/bin/env python3\n" + deflated)
damaged = bytearray(deflated); damaged[len(damaged) // 3] ^= 0x55
write("damaged.zip", bytes(damaged))
one = gzip.compress(text(1048583) + noise(300000))
write("members.gz", one + gzip.compress(text(262145)))
bad = bytearray(one); bad[len(bad) // 2] ^= 0x55
write("damaged.gz", bytes(bad))
write("cut.gz", one[: len(one) - 100])
buffer = io.BytesIO()
with tarfile.open(fileobj=buffer, mode="w") as t:
    for name, data in members:
        info = tarfile.TarInfo(name); info.size = len(data)
        t.addfile(info, io.BytesIO(data))
write("members.tar", buffer.getvalue())
)PY";

struct Fixture {
    const char* file;
    Byte format;
};

std::ostream& operator<<(std::ostream& out, const Fixture& fixture) { return out << fixture.file; }

class InPlaceIo : public ::testing::TestWithParam<Fixture> {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        writeFile(s_dir->path() / "make.py", Bytes(kFixtureScript, kFixtureScript + std::string(kFixtureScript).size()));
        run("python3 " + quoted(s_dir->path() / "make.py") + " " + quoted(s_dir->path()));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static Bytes fixture() { return readFile(s_dir->path() / GetParam().file); }
    static TempDir* s_dir;
};
TempDir* InPlaceIo::s_dir = nullptr;

struct Streams {
    bool inPlace = false;
    HRESULT writeFailure = S_OK;
};

// Everything a caller learns: every item at once, in test mode, and one
// by one backwards, with each call's status, results and data.
std::vector<std::string> answers(Byte format, const Bytes& data, Streams streams) {
    ComPtr<IInArchive> archive = createArchive(format);
    ComPtr<MemoryInStream> input(new MemoryInStream(data));
    if (streams.inPlace) {
        input->showMemory();
    }
    ComPtr<OpenCallback> open(new OpenCallback);
    std::vector<std::string> said{"open " + std::to_string(archive->Open(input.get(), nullptr, open.get()))};
    UInt32 count = 0;
    archive->GetNumberOfItems(&count);
    const auto ask = [&](const UInt32* indices, UInt32 size, bool testMode) {
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
        if (streams.inPlace) {
            callback->lendWindows();
        }
        callback->failWrites(streams.writeFailure);
        std::string answer = "status " + std::to_string(archive->Extract(indices, size, testMode, callback.get()));
        for (const auto& [index, result] : callback->results()) {
            answer += ", " + std::to_string(index) + "=" + std::to_string(result);
        }
        for (const auto& [index, bytes] : callback->data()) {
            answer += ", data " + std::to_string(index) + ":" + std::to_string(bytes.size()) + ":" +
                      std::string(bytes.begin(), bytes.end());
        }
        said.push_back(answer);
    };
    ask(nullptr, engine::kAllItems, false);
    ask(nullptr, engine::kAllItems, true);
    for (UInt32 index = count; index-- > 0;) {
        ask(&index, 1, false);
    }
    return said;
}

TEST_P(InPlaceIo, GivesWhatReadAndWriteGive) {
    const Bytes data = fixture();
    const std::vector<std::string> plain = answers(GetParam().format, data, {});
    ASSERT_GT(plain.size(), 3u);
    EXPECT_EQ(answers(GetParam().format, data, {true}), plain);
}

TEST_P(InPlaceIo, FailsAsWriteFails) {
    const Bytes data = fixture();
    EXPECT_EQ(answers(GetParam().format, data, {true, E_ABORT}), answers(GetParam().format, data, {false, E_ABORT}));
}

INSTANTIATE_TEST_SUITE_P(Archives, InPlaceIo,
                         ::testing::Values(Fixture{"deflated.zip", kZip}, Fixture{"stored.zip", kZip},
                                           Fixture{"prefixed.zip", kZip}, Fixture{"damaged.zip", kZip},
                                           Fixture{"members.gz", kGzip},
                                           Fixture{"damaged.gz", kGzip}, Fixture{"cut.gz", kGzip},
                                           Fixture{"members.tar", kTar}),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 if (c == '.') {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace enginetest
