#pragma once

// An application handle for headless tests: directories under a test folder, dialogs answered
// from queues filled by the test, and every box shown kept for inspection.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

class ScriptedApp : public app::App {
 public:
  explicit ScriptedApp(std::filesystem::path root) : root_(std::move(root)) {}

  std::expected<std::filesystem::path, std::string> data_dir() override { return dir("data"); }
  std::expected<std::filesystem::path, std::string> local_data_dir() override {
    return dir("local");
  }
  std::expected<std::filesystem::path, std::string> desktop_dir() override {
    return dir("Desktop");
  }
  std::expected<std::filesystem::path, std::string> resource_dir() override {
    std::lock_guard lock(mutex_);
    if (path_error_) return std::unexpected(*path_error_);
    return resources_;
  }

  void message(const app::MessageBox& box) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(box);
  }
  bool ask_yes_no(const app::MessageBox& box) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(box);
    if (yes_no_.empty()) return false;
    const bool answer = yes_no_.front();
    yes_no_.pop_front();
    return answer;
  }
  std::optional<std::string> ask_choice(const app::MessageBox& box,
                                        const std::vector<std::string>& labels) override {
    std::lock_guard lock(mutex_);
    shown_.push_back(box);
    choice_labels_.push_back(labels);
    if (choices_.empty()) return std::nullopt;
    auto answer = choices_.front();
    choices_.pop_front();
    return answer;
  }
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({.level = app::Level::info, .title = title, .text = ""});
    if (folders_.empty()) return std::nullopt;
    auto answer = folders_.front();
    folders_.pop_front();
    return answer;
  }

  // Answers for the next dialogs, in order; an empty queue answers No, closed, or cancelled.
  void answer_yes_no(bool yes) {
    std::lock_guard lock(mutex_);
    yes_no_.push_back(yes);
  }
  void answer_choice(std::optional<std::string> label) {
    std::lock_guard lock(mutex_);
    choices_.push_back(std::move(label));
  }
  void answer_folder(std::optional<std::filesystem::path> folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(folder));
  }
  // Makes every path request fail with this text.
  void fail_paths(std::string error) {
    std::lock_guard lock(mutex_);
    path_error_ = std::move(error);
  }
  void set_resources(std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    resources_ = std::move(folder);
  }

  std::vector<app::MessageBox> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::vector<std::string>> choice_labels() {
    std::lock_guard lock(mutex_);
    return choice_labels_;
  }

 private:
  std::expected<std::filesystem::path, std::string> dir(const char* name) {
    std::lock_guard lock(mutex_);
    if (path_error_) return std::unexpected(*path_error_);
    return root_ / name;
  }

  std::mutex mutex_;
  std::filesystem::path root_;
  std::filesystem::path resources_;
  std::optional<std::string> path_error_;
  std::deque<bool> yes_no_;
  std::deque<std::optional<std::string>> choices_;
  std::deque<std::optional<std::filesystem::path>> folders_;
  std::vector<app::MessageBox> shown_;
  std::vector<std::vector<std::string>> choice_labels_;
};
