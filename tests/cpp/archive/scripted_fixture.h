// A fixture over the scripted engine: a clean script for every case, and a
// check that every engine archive object made in the case was released.
#pragma once

#include <gtest/gtest.h>

#include "archive/bit_engine_library.h"
#include "scripted_engine.h"
#include "test_support.h"

namespace archive_tests {

class ScriptedEngineTest : public ::testing::Test {
protected:
    void SetUp() override { scripted::reset(); }
    void TearDown() override { EXPECT_EQ(scripted::log().liveArchives, 0) << "engine archive objects left alive"; }

    static scripted::Script& script() { return scripted::script(); }
    static scripted::Log& log() { return scripted::log(); }

    const arc::BitEngineLibrary m_library{wide(SCRIPTED_ENGINE_PATH)};
};

}  // namespace archive_tests
