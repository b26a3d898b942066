#pragma once

// One IDE simulator per test suite, with its control API.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.h"
#include "support/simulator_process.h"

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
