#pragma once

// The application handle: what the core asks of the window shell. The GTK shell
// implements it for the real application; tests use a scripted one. Every call
// may come from any thread; a dialog, a menu change or a cookie read blocks its
// thread while the main thread carries it out.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

enum class Level { info, warning, error };

struct MessageBox {
  Level level = Level::info;
  std::string title;
  std::string text;
};

struct Cookie {
  std::string name;
  std::string value;
  bool secure = false;
  bool http_only = false;
};

class App {
 public:
  virtual ~App() = default;

  // Per-application directories, named after the application identifier.
  virtual std::expected<std::filesystem::path, std::string> data_dir() = 0;
  virtual std::expected<std::filesystem::path, std::string> local_data_dir() = 0;
  // The user's Desktop folder.
  virtual std::expected<std::filesystem::path, std::string> desktop_dir() = 0;
  // The folder that holds `node`, `sidecar/` and `resources/`.
  virtual std::expected<std::filesystem::path, std::string> resource_dir() = 0;
  // The running executable, as it was when the application started.
  virtual std::expected<std::filesystem::path, std::string> executable_path() = 0;

  // A box with an OK button.
  virtual void message(const MessageBox& box) = 0;
  // A box with Yes and No; true for Yes.
  virtual bool ask_yes_no(const MessageBox& box) = 0;
  // A box with buttons of the given labels; the label chosen, or none when the
  // box was closed.
  virtual std::optional<std::string> ask_choice(const MessageBox& box,
                                                const std::vector<std::string>& labels) = 0;
  // The folder picker; none when it was closed without a choice.
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;

  // The cookies that the main window's web view would send to `url`, in the
  // order its store gives them; none once the main window is gone; an error
  // when the store cannot be read.
  virtual std::expected<std::optional<std::vector<Cookie>>, std::string> main_window_cookies(
      const std::string& url) = 0;

  // Sets the text of the plain menu item with this id; without such an item
  // nothing happens.
  virtual void set_menu_label(const std::string& id, const std::string& text) = 0;

  // Replaces the process with a fresh start of the executable; returns only on
  // failure.
  virtual std::expected<void, std::string> restart() = 0;
};

}  // namespace app
