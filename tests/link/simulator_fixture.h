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

class SimulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = IdeSimulator::start();
    if (!started) {
      start_error_ = new std::string(started.error());
      return;
    }
    simulator_ = started->release();
  }
  static void TearDownTestSuite() {
    delete simulator_;
    simulator_ = nullptr;
    delete start_error_;
    start_error_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(simulator_, nullptr) << "IDE simulator: " << *start_error_;
    auto jar = http::CookieJar::create();
    ASSERT_TRUE(jar) << jar.error();
    auto client = http::Client::build(*jar, simulator_->ca());
    ASSERT_TRUE(client) << client.error();
    state_.emplace(State::create(simulator_->base(), *client, *jar));

    auto control_jar = http::CookieJar::create();
    ASSERT_TRUE(control_jar) << control_jar.error();
    auto control = http::Client::build(*control_jar, simulator_->ca());
    ASSERT_TRUE(control) << control.error();
    control_ = *control;
    control_post("/reset", json::object());
  }

  State& state() { return *state_; }

  json control_get(const std::string& path) {
    auto answer = control_->get(simulator_->base() + "/__control" + path);
    EXPECT_TRUE(answer) << path << ": " << answer.error();
    return answer.value_or(json());
  }
  json control_post(const std::string& path, const json& body) {
    auto answer = control_->post(simulator_->base() + "/__control" + path, body);
    EXPECT_TRUE(answer) << path << ": " << answer.error();
    return answer.value_or(json());
  }

  // A new session of the account; the cookie value alone, without "vellora_auth=".
  std::string session_value(const std::string& user) {
    return control_post("/sessions", {{"userId", user}})["value"].get<std::string>();
  }
  void fault(const json& request) { control_post("/faults", request); }
  // What the simulator received on one endpoint: session, capabilities, presence, control,
  // result or cancel.
  std::vector<json> received(const std::string& endpoint) {
    return control_get("/received/" + endpoint)["items"].get<std::vector<json>>();
  }

  static inline IdeSimulator* simulator_ = nullptr;
  static inline std::string* start_error_ = nullptr;
  std::optional<State> state_;
  std::shared_ptr<http::Client> control_;
};
