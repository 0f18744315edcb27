// The engine library can be unloaded and loaded again without leaving
// anything behind: the check runs in a process of its own, so that a
// sanitized build reports a leak at that process's exit.
#include <gtest/gtest.h>

#include <sstream>

#include "engine_test_support.h"

namespace enginetest {
namespace {

const std::string kScript = ENGINE_FIXTURE_SCRIPT;

struct UnloadCase {
    const char* writer;
    Byte formatId;
};

void PrintTo(const UnloadCase& c, std::ostream* out) { *out << c.writer; }

class EngineUnload : public testing::TestWithParam<UnloadCase> {};

TEST_P(EngineUnload, TwiceWithoutLeaks) {
    TempDir dir;
    run("python3 " + kScript + " tree " + quoted(dir.path() / "tree"));
    run("python3 " + kScript + " " + GetParam().writer + " " + quoted(dir.path() / "tree") + " " +
        quoted(dir.path() / "archive"));
    std::ostringstream formatId;
    formatId << std::hex << static_cast<int>(GetParam().formatId);
    const auto log = dir.path() / "log";
    const std::string command = quoted(ENGINE_UNLOAD_CHECK) + " " + quoted(TOBRIN_ENGINE_PATH) + " " +
                                quoted(dir.path() / "archive") + " " + formatId.str() + " > " + quoted(log) + " 2>&1";
    const int status = std::system(command.c_str());
    const Bytes output = readFile(log);
    const std::string text(output.begin(), output.end());
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("LeakSanitizer"), std::string::npos) << text;
}

// Xar is left out while its reader's XML library still leaves about 1 KiB
// of global state behind at each unload (an open leak).
INSTANTIATE_TEST_SUITE_P(Engine, EngineUnload,
                         testing::Values(UnloadCase{"zip", kZip}, UnloadCase{"tar", kTar},
                                         UnloadCase{"7zip", kSevenZip}, UnloadCase{"iso9660", kIso}),
                         [](const auto& info) { return std::string(info.param.writer); });

}  // namespace
}  // namespace enginetest
