#pragma once

// An application handle for headless tests: directories under a test folder,
// dialogs answered from queues filled by the test, cookies set by the test, and
// every box shown, menu label set and restart asked for kept for inspection.

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.h"

class ScriptedApp : public app::App {
 public:
  explicit ScriptedApp(std::filesystem::path root)
      : root_(std::move(root)), executable_(root_ / "zelto-desktop") {}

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
  std::expected<std::filesystem::path, std::string> executable_path() override {
    std::lock_guard lock(mutex_);
    if (path_error_) return std::unexpected(*path_error_);
    return executable_;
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

  std::expected<std::optional<std::vector<app::Cookie>>, std::string> main_window_cookies(
      const std::string& url) override {
    std::lock_guard lock(mutex_);
    cookie_urls_.push_back(url);
    if (cookie_error_) return std::unexpected(*cookie_error_);
    if (window_closed_) return std::nullopt;
    return cookies_;
  }

  void set_menu_label(const std::string& id, const std::string& text) override {
    std::lock_guard lock(mutex_);
    menu_labels_.emplace_back(id, text);
  }

  std::expected<void, std::string> restart() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
    if (restart_error_) return std::unexpected(*restart_error_);
    return {};
  }

  // Answers for the next dialogs, in order; an empty queue answers No, closed,
  // or cancelled.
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
  void set_executable(std::filesystem::path executable) {
    std::lock_guard lock(mutex_);
    executable_ = std::move(executable);
  }

  // What every later cookie read answers until changed: the cookies, a failure,
  // or none once the main window is closed. At first the window is open and has
  // no cookie.
  void set_cookies(std::vector<app::Cookie> cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
  }
  void fail_cookies(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    cookie_error_ = std::move(error);
  }
  void close_main_window() {
    std::lock_guard lock(mutex_);
    window_closed_ = true;
  }
  // Makes restart fail with this text instead of answering success.
  void fail_restart(std::string error) {
    std::lock_guard lock(mutex_);
    restart_error_ = std::move(error);
  }

  std::vector<app::MessageBox> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  std::vector<std::vector<std::string>> choice_labels() {
    std::lock_guard lock(mutex_);
    return choice_labels_;
  }
  std::vector<std::string> cookie_urls() {
    std::lock_guard lock(mutex_);
    return cookie_urls_;
  }
  // Every label change in order, as (id, text).
  std::vector<std::pair<std::string, std::string>> menu_labels() {
    std::lock_guard lock(mutex_);
    return menu_labels_;
  }
  // The last text set for the id, if any.
  std::optional<std::string> menu_label(const std::string& id) {
    std::lock_guard lock(mutex_);
    for (auto it = menu_labels_.rbegin(); it != menu_labels_.rend(); ++it) {
      if (it->first == id) return it->second;
    }
    return std::nullopt;
  }
  int restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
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
  std::filesystem::path executable_;
  std::optional<std::string> path_error_;
  std::deque<bool> yes_no_;
  std::deque<std::optional<std::string>> choices_;
  std::deque<std::optional<std::filesystem::path>> folders_;
  std::vector<app::MessageBox> shown_;
  std::vector<std::vector<std::string>> choice_labels_;
  std::vector<app::Cookie> cookies_;
  std::optional<std::string> cookie_error_;
  bool window_closed_ = false;
  std::vector<std::string> cookie_urls_;
  std::vector<std::pair<std::string, std::string>> menu_labels_;
  int restarts_ = 0;
  std::optional<std::string> restart_error_;
};
