#pragma once

// The IDE simulator in a child process on a free port, trusted through the CA it prints; it
// stops when its standard input closes.

#include <curl/curl.h>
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
    if (info->contains("siteUrl")) simulator->site_ = info->at("siteUrl").get<std::string>();
    return simulator;
  }

  ~IdeSimulator() {
    if (!child_) return;
    child_->in.reset();
    static_cast<void>(child_->wait());
  }

  const std::string& base() const { return base_; }
  const std::filesystem::path& ca() const { return ca_; }
  // The test site's origin, a second origin of the simulator.
  const std::string& site() const { return site_; }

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
  std::string site_;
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
    control_post("/reset", json::object());
  }

  static std::string url(const std::string& path) { return simulator_->base() + path; }

  // One request to the control API (`path` under /__control) with a JSON body unless null; its
  // JSON answer. Anything but a 200 fails the test.
  static json control(const std::string& method, const std::string& path, const json& body) {
    CURL* curl = curl_easy_init();
    const std::string address = url("/__control" + path);
    const std::string text = body.is_null() ? std::string() : body.dump();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.is_null()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CAINFO, simulator_->ca().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    long status = 0;
    const CURLcode sent = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    EXPECT_EQ(sent, CURLE_OK) << method << " " << path << ": " << curl_easy_strerror(sent);
    EXPECT_EQ(status, 200) << method << " " << path << ": " << answer;
    return json::parse(answer, nullptr, false);
  }
  static json control_get(const std::string& path) { return control("GET", path, nullptr); }
  static json control_post(const std::string& path, const json& body) {
    return control("POST", path, body);
  }
  void fault(const json& request) { control_post("/faults", request); }
  // What the simulator received on one endpoint: session, capabilities, presence, control,
  // result or cancel.
  std::vector<json> received(const std::string& endpoint) {
    return control_get("/received/" + endpoint)["items"].get<std::vector<json>>();
  }

  static inline IdeSimulator* simulator_ = nullptr;
  static inline std::string* start_error_ = nullptr;
};
