#include "platform/gtk/gtk_app.h"

#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/gtk/cookies.h"
#include "platform/gtk/dialogs.h"
#include "platform/updater/updater.h"

namespace gtk_shell {
namespace {

std::expected<std::filesystem::path, std::string> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(files::os_error_text(error));
  return path;
}

}  // namespace

GtkApp::GtkApp(std::string identifier)
    : identifier_(std::move(identifier)), executable_(running_executable()) {}

GtkApp::~GtkApp() {
  if (window_ != nullptr) g_signal_handler_disconnect(window_, window_handler_);
  for (const auto& [id, entry] : items_)
    g_signal_handler_disconnect(entry.item, entry.handler);
}

void GtkApp::set_main_window(GtkWindow* window, WebKitWebView* view) {
  if (window_ != nullptr) g_signal_handler_disconnect(window_, window_handler_);
  window_ = window;
  view_ = view;
  window_handler_ = g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
}

void GtkApp::on_window_destroyed(GtkWidget* window, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (GTK_WIDGET(app->window_) != window) return;
  app->window_ = nullptr;
  app->view_ = nullptr;
  app->window_handler_ = 0;
}

void GtkApp::register_menu_item(const std::string& id, GtkMenuItem* item) {
  if (auto old = items_.find(id); old != items_.end()) {
    g_signal_handler_disconnect(old->second.item, old->second.handler);
    items_.erase(old);
  }
  const gulong handler = g_signal_connect(item, "destroy", G_CALLBACK(on_item_destroyed), this);
  items_.emplace(id, Item{item, handler});
}

void GtkApp::on_item_destroyed(GtkWidget* item, gpointer self) {
  auto& items = static_cast<GtkApp*>(self)->items_;
  std::erase_if(items, [item](const auto& entry) { return GTK_WIDGET(entry.second.item) == item; });
}

GtkMenuItem* GtkApp::find_item(const std::string& id) const {
  auto found = items_.find(id);
  return found == items_.end() ? nullptr : found->second.item;
}

std::optional<std::string> GtkApp::menu_label(const std::string& id) {
  return main_.ask<std::optional<std::string>>([&](auto reply) {
    GtkMenuItem* item = find_item(id);
    if (item == nullptr) return reply(std::nullopt);
    const char* label = gtk_menu_item_get_label(item);
    reply(std::string(label == nullptr ? "" : label));
  });
}

void GtkApp::set_menu_label(const std::string& id, const std::string& text) {
  main_.run([&] {
    GtkMenuItem* item = find_item(id);
    if (item == nullptr) return;
    if (G_OBJECT_TYPE(item) != GTK_TYPE_MENU_ITEM) return;
    if (gtk_menu_item_get_submenu(item) != nullptr) return;
    gtk_menu_item_set_label(item, text.c_str());
  });
}

std::expected<std::filesystem::path, std::string> GtkApp::data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / identifier_;
}

std::expected<std::filesystem::path, std::string> GtkApp::local_data_dir() {
  return data_dir();
}

std::expected<std::filesystem::path, std::string> GtkApp::desktop_dir() {
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  if (desktop == nullptr) return std::unexpected("dossier du Bureau introuvable");
  return std::filesystem::path(desktop);
}

std::expected<std::filesystem::path, std::string> GtkApp::resource_dir() {
  if (!executable_) return std::unexpected(executable_.error());
  return executable_->parent_path();
}

std::expected<std::filesystem::path, std::string> GtkApp::executable_path() {
  return executable_;
}

void GtkApp::message(const app::MessageBox& box) {
  main_.wait_for([&](std::function<void()> done) {
    dialogs::present(dialogs::new_message_box(window_, box, dialogs::Buttons::ok),
                     [done](GtkDialog*, int) { done(); });
  });
}

bool GtkApp::ask_yes_no(const app::MessageBox& box) {
  return main_.ask<bool>([&](std::function<void(bool)> reply) {
    dialogs::present(dialogs::new_message_box(window_, box, dialogs::Buttons::yes_no),
                     [reply](GtkDialog*, int response) { reply(response == GTK_RESPONSE_YES); });
  });
}

std::optional<std::string> GtkApp::ask_choice(const app::MessageBox& box,
                                              const std::vector<std::string>& labels) {
  using Answer = std::optional<std::string>;
  return main_.ask<Answer>([&](std::function<void(Answer)> reply) {
    dialogs::present(
        dialogs::new_message_box(window_, box, dialogs::Buttons::custom, labels),
        [reply, labels](GtkDialog*, int response) {
          const bool chosen = response >= 0 && static_cast<std::size_t>(response) < labels.size();
          reply(chosen ? Answer(labels[static_cast<std::size_t>(response)]) : std::nullopt);
        });
  });
}

std::optional<std::filesystem::path> GtkApp::pick_folder(const std::string& title) {
  using Answer = std::optional<std::filesystem::path>;
  return main_.ask<Answer>([&](std::function<void(Answer)> reply) {
    dialogs::present(dialogs::new_folder_picker(window_, title),
                     [reply](GtkDialog* picker, int response) {
                       if (response != GTK_RESPONSE_ACCEPT) return reply(std::nullopt);
                       reply(dialogs::chosen_folder(picker));
                     });
  });
}

std::expected<std::optional<std::vector<app::Cookie>>, std::string> GtkApp::main_window_cookies(
    const std::string& url) {
  using Answer = std::expected<std::optional<std::vector<app::Cookie>>, std::string>;
  return main_.ask<Answer>([&](std::function<void(Answer)> reply) {
    if (view_ == nullptr) return reply(std::nullopt);
    read_cookies(view_, url, [reply](CookiesRead read) {
      if (!read) return reply(std::unexpected(std::move(read.error())));
      reply(std::move(*read));
    });
  });
}

std::expected<void, std::string> GtkApp::restart() {
  if (!executable_) return std::unexpected(executable_.error());
  return updater::restart(*executable_);
}

}  // namespace gtk_shell
