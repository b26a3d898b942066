#pragma once

// The application handle on GTK 3 and WebKitGTK 4.1. Construct it on the main thread after
// gtk_init, before the main loop runs; it must outlive every thread that uses it. Its dialog,
// menu and cookie calls come from any thread and are carried out on the main thread while the
// caller waits; its paths are resolved on the calling thread.
//
// The window shell tells it about the main window and the menu items it builds: the main window
// is the one whose web view's cookies are read and to which dialogs are modal, until it is
// destroyed; menu items are found by id.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/gtk/main_thread.h"

namespace gtk_shell {

class GtkApp : public app::App {
 public:
  // The data directories are named after `identifier`; the executable is read now, so that a
  // restart after an update starts the file that was installed at this path.
  explicit GtkApp(std::string identifier);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  // Main thread only. The main window and its web view, until the window is destroyed.
  void set_main_window(GtkWindow* window, WebKitWebView* view);
  GtkWindow* main_window() const { return window_; }
  WebKitWebView* main_view() const { return view_; }

  // Main thread only. Makes the item findable by `id` until it is destroyed.
  void register_menu_item(const std::string& id, GtkMenuItem* item);

  // The text of the item registered under `id`; none when there is no such item.
  std::optional<std::string> menu_label(const std::string& id);

  const MainThread& main_thread() const { return main_; }

  // $XDG_DATA_HOME (GLib's user data dir) / identifier, both of them.
  std::expected<std::filesystem::path, std::string> data_dir() override;
  std::expected<std::filesystem::path, std::string> local_data_dir() override;
  // GLib's desktop folder: from user-dirs.dirs, else the home folder's "Desktop".
  std::expected<std::filesystem::path, std::string> desktop_dir() override;
  // The executable's folder.
  std::expected<std::filesystem::path, std::string> resource_dir() override;
  std::expected<std::filesystem::path, std::string> executable_path() override;

  void message(const app::MessageBox& box) override;
  bool ask_yes_no(const app::MessageBox& box) override;
  std::optional<std::string> ask_choice(const app::MessageBox& box,
                                        const std::vector<std::string>& labels) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;

  std::expected<std::optional<std::vector<app::Cookie>>, std::string> main_window_cookies(
      const std::string& url) override;

  // Only an item without a submenu whose own kind is a plain GtkMenuItem changes.
  void set_menu_label(const std::string& id, const std::string& text) override;

  // Re-executes the recorded executable with no argument and no descriptor beyond 0, 1 and 2.
  std::expected<void, std::string> restart() override;

 private:
  static void on_window_destroyed(GtkWidget* window, gpointer self);
  static void on_item_destroyed(GtkWidget* item, gpointer self);
  GtkMenuItem* find_item(const std::string& id) const;

  MainThread main_;
  std::string identifier_;
  std::expected<std::filesystem::path, std::string> executable_;

  // Main thread only.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong window_handler_ = 0;
  struct Item {
    GtkMenuItem* item;
    gulong handler;
  };
  std::map<std::string, Item> items_;
};

}  // namespace gtk_shell
