#pragma once

// The IDE simulator in a child process on a free port, trusted through the CA it prints; it
// stops when its standard input closes.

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
#include "support/temp_dir.h"

class IdeSimulator {
 public:
  static std::expected<std::unique_ptr<IdeSimulator>, std::string> start() {
    const auto node = find_node();
    if (!node) return std::unexpected(std::string("node is not on PATH"));
    auto simulator = std::unique_ptr<IdeSimulator>(new IdeSimulator());
    process::Command command;
    command.program = *node;
    command.args = {std::string(ZELTO_SOURCE_DIR) + "/tools/ide-simulator/server.mjs",
                    "--port",
                    "0",
                    "--state-dir",
                    simulator->state_.path().string(),
                    "--exit-with-stdin"};
    command.in = process::Stdio::pipe;
    command.out = process::Stdio::pipe;
    auto child = process::spawn(command);
    if (!child) return std::unexpected(child.error());
    simulator->child_.emplace(std::move(*child));
    process::LineReader reader(std::move(simulator->child_->out));
    const auto line = reader.read_line();
    if (!line) return std::unexpected(line.error());
    const auto info = jsonio::parse(*line);
    if (!info || !info->contains("port") || !info->contains("caPath")) {
      return std::unexpected("unexpected first line: " + *line);
    }
    simulator->base_ = "https://localhost:" + std::to_string(info->at("port").get<int>());
    simulator->ca_ = info->at("caPath").get<std::string>();
    return simulator;
  }

  ~IdeSimulator() {
    if (!child_) return;
    child_->in.reset();
    static_cast<void>(child_->wait());
  }

  const std::string& base() const { return base_; }
  const std::filesystem::path& ca() const { return ca_; }

 private:
  IdeSimulator() = default;

  static std::optional<std::filesystem::path> find_node() {
    const char* path = ::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      const auto candidate = std::filesystem::path(folder) / "node";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
  }

  TempDir state_;
  std::optional<process::Child> child_;
  std::string base_;
  std::filesystem::path ca_;
};

// One simulator for a whole test suite, reset before each test, with its control API: every
// test fixture that talks to the IDE simulator derives from this one.
class IdeSimulatorSuite : public ::testing::Test {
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
    auto control_jar = http::CookieJar::create();
    ASSERT_TRUE(control_jar) << control_jar.error();
    auto control = http::Client::build(*control_jar, simulator_->ca());
    ASSERT_TRUE(control) << control.error();
    control_ = *control;
    control_post("/reset", json::object());
  }

  static std::string url(const std::string& path) { return simulator_->base() + path; }

  json control_get(const std::string& path) {
    auto answer = control_->get(url("/__control" + path));
    EXPECT_TRUE(answer) << path << ": " << answer.error();
    return answer.value_or(json());
  }
  json control_post(const std::string& path, const json& body) {
    auto answer = control_->post(url("/__control" + path), body);
    EXPECT_TRUE(answer) << path << ": " << answer.error();
    return answer.value_or(json());
  }
  void fault(const json& request) { control_post("/faults", request); }
  // What the simulator received on one endpoint: session, capabilities, presence, control,
  // result or cancel.
  std::vector<json> received(const std::string& endpoint) {
    return control_get("/received/" + endpoint)["items"].get<std::vector<json>>();
  }

  static inline IdeSimulator* simulator_ = nullptr;
  static inline std::string* start_error_ = nullptr;
  std::shared_ptr<http::Client> control_;
};
