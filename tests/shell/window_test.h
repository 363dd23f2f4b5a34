// The base of every test that drives the launcher in its real window: skipped
// where the window cannot be driven (a build without automation, a missing
// tool), and told which program this build made and where pictures go.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/window_session.h"

namespace mv {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef LAUNCHER_TEST_BUILD
    GTEST_SKIP() << "the window accepts automation only in test builds (LAUNCHER_TEST_BUILD)";
#endif
    if (auto missing = testing::window_tools_missing()) GTEST_SKIP() << *missing;
  }

  // The launcher this build made, and the folder where pictures are kept.
#ifdef LAUNCHER_PROGRAM
  const std::string program = LAUNCHER_PROGRAM;
  const std::filesystem::path output_dir = LAUNCHER_BINARY_DIR;
#else
  const std::string program;
  const std::filesystem::path output_dir;
#endif
};

}  // namespace mv
