#pragma once

// The headless core linked to the IDE simulator: a scripted application handle whose resources
// hold the real worker, a chosen folder with one file, and a validated session as the session
// watcher leaves it.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "execution/worker_resources.h"
#include "link/ide_api.h"
#include "link/simulator_fixture.h"
#include "platform/files.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

class LinkTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    if (HasFatalFailure()) return;
    app_.set_resources(worker_test::real_resources(dir_ / "resources"));
    std::filesystem::create_directories(projet_);
    ASSERT_TRUE(files::write_atomic(projet_ / "notes.txt", "bonjour\n"));
  }

  void connect(const std::string& user) {
    ASSERT_TRUE(ide_api::store_auth_cookie(state(), session_value(user)));
    state().user_id->set(user);
    state().dossier->set(projet_);
    state().connecte->set(true);
    state().bridge_actif->set(true);
  }

  // A control request of a method the product's client never sends: PUT, PATCH or DELETE.
  json control_send(const std::string& method, const std::string& path, const json& body) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
    const std::string url = simulator_->base() + "/__control" + path;
    const std::string text = jsonio::compact(body);
    const std::string ca = simulator_->ca().string();
    std::string answer;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
          static_cast<std::string*>(out)->append(data, size * count);
          return size * count;
        });
    long status = 0;
    const CURLcode code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(code, CURLE_OK) << method << " " << path << ": " << curl_easy_strerror(code);
    EXPECT_EQ(status, 200) << method << " " << path << ": " << answer;
    return jsonio::parse(answer).value_or(json());
  }
  // The IDE's task, as `PUT task` takes it; "status" defaults to "running".
  json set_task(const json& task) { return control_send("PUT", "/task", task); }
  json change_task(const json& changes) { return control_send("PATCH", "/task", changes); }

  // What the simulator received on one endpoint, waiting until there are at least `count`
  // messages or none more comes within the wait.
  std::vector<json> wait_for(const std::string& endpoint, std::size_t count) {
    std::vector<json> items = received(endpoint);
    while (items.size() < count) {
      const int since = items.empty() ? 0 : items.back()["seq"].get<int>();
      const json more =
          control_get("/wait/" + endpoint + "?since=" + std::to_string(since) + "&timeoutMs=20000");
      if (!more.contains("items") || more["items"].empty()) break;
      for (const json& item : more["items"])
        items.push_back(item);
    }
    return items;
  }

  TempDir dir_;
  ScriptedApp app_{dir_.path()};
  std::filesystem::path projet_ = dir_ / "projet";
};
