#pragma once

// The fixture of the tests that update an installation: two throwaway key pairs for the suite,
// the IDE simulator to publish releases on, and for each test a fresh installation of version
// 0.7.0 whose state before the test is kept to compare with.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/updater_fixtures.h"
#include "support/ide_simulator.h"
#include "support/temp_dir.h"

class InstallationSuite : public IdeSimulatorSuite {
 protected:
  static void SetUpTestSuite() {
    IdeSimulatorSuite::SetUpTestSuite();
    shared_ = new TempDir();
    keys_ =
        new updater_fixtures::KeyPair(updater_fixtures::KeyPair::make(shared_->path() / "keys"));
    other_ =
        new updater_fixtures::KeyPair(updater_fixtures::KeyPair::make(shared_->path() / "other"));
  }
  static void TearDownTestSuite() {
    delete other_;
    delete keys_;
    delete shared_;
    IdeSimulatorSuite::TearDownTestSuite();
  }

  void SetUp() override {
    IdeSimulatorSuite::SetUp();
    updater_fixtures::make_app(install_, "0.7.0", root_ / "restarted");
    before_ = updater_fixtures::snapshot(install_);
  }

  void expect_installation_unchanged() const {
    EXPECT_EQ(updater_fixtures::snapshot(install_), before_);
    EXPECT_EQ(updater_fixtures::names_in(install_.parent_path()),
              std::vector<std::string>{"zelto-desktop"});
  }

  static inline TempDir* shared_ = nullptr;
  static inline updater_fixtures::KeyPair* keys_ = nullptr;
  static inline updater_fixtures::KeyPair* other_ = nullptr;

  TempDir dir_;
  std::filesystem::path root_ = dir_.path();
  std::filesystem::path install_ = root_ / "install" / "zelto-desktop";
  std::map<std::string, std::string> before_;
};
