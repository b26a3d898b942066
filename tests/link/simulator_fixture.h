#pragma once

// A fixture that builds a `State` whose client trusts the IDE simulator. One simulator serves a
// whole test suite; each test starts from a reset.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/json.h"
#include "platform/process.h"
#include "policy/state.h"
#include "support/ide_simulator.h"
#include "support/temp_dir.h"

class SimulatorTest : public IdeSimulatorSuite {
 protected:
  void SetUp() override {
    IdeSimulatorSuite::SetUp();
    if (HasFatalFailure()) return;
    auto jar = http::CookieJar::create();
    ASSERT_TRUE(jar) << jar.error();
    auto client = http::Client::build(*jar, simulator_->ca());
    ASSERT_TRUE(client) << client.error();
    state_.emplace(State::create(simulator_->base(), *client, *jar));
  }

  State& state() { return *state_; }

  // A new session of the account; the cookie value alone, without "vellora_auth=".
  std::string session_value(const std::string& user) {
    return control_post("/sessions", {{"userId", user}})["value"].get<std::string>();
  }
  std::optional<State> state_;
};
