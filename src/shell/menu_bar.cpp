#include "shell/menu_bar.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

#include "config/config.h"
#include "platform/gtk/app_icon.h"

namespace shell {
namespace {

constexpr const char* kGtkDomain = "gtk30";

// GTK's macOS application menu names the application in these labels.
std::string with_product_name(const char* format) {
  std::string text = g_dgettext(kGtkDomain, format);
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, config::kProductName);
  return text;
}

std::string stock_label(const char* label) {
  return g_dpgettext2(kGtkDomain, "Stock label", label);
}

// The web view handles these keys itself; the menu only shows them.
struct Shortcut {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

Shortcut shortcut_of(Standard item) {
  switch (item) {
    case Standard::undo:
      return {GDK_KEY_z, GDK_CONTROL_MASK};
    case Standard::redo:
      return {GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)};
    case Standard::cut:
      return {GDK_KEY_x, GDK_CONTROL_MASK};
    case Standard::copy:
      return {GDK_KEY_c, GDK_CONTROL_MASK};
    case Standard::paste:
      return {GDK_KEY_v, GDK_CONTROL_MASK};
    case Standard::select_all:
      return {GDK_KEY_a, GDK_CONTROL_MASK};
    default:
      return {};
  }
}

const char* editing_command(Standard item) {
  switch (item) {
    case Standard::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case Standard::redo:
      return WEBKIT_EDITING_COMMAND_REDO;
    case Standard::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case Standard::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case Standard::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case Standard::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    default:
      return nullptr;
  }
}

void run_standard(gtk_shell::GtkApp& app, Standard item) {
  GtkWindow* window = app.main_window();
  if (window == nullptr) return;
  if (const char* command = editing_command(item)) {
    webkit_web_view_execute_editing_command(app.main_view(), command);
    return;
  }
  switch (item) {
    case Standard::about:
      gtk_show_about_dialog(window, "program-name", config::kProductName.data(), "version",
                            std::string(config::version()).c_str(), "logo", gtk_shell::about_logo(),
                            nullptr);
      return;
    // This platform has no application-wide hiding; the one window is minimised instead.
    case Standard::hide:
    case Standard::minimize:
      gtk_window_iconify(window);
      return;
    case Standard::maximize:
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
      return;
    case Standard::close_window:
      gtk_window_close(window);
      return;
    // Quitting is the main window's destruction, which ends the application through its event.
    case Standard::quit:
      gtk_widget_destroy(GTK_WIDGET(window));
      return;
    default:
      return;
  }
}

struct StandardAction {
  gtk_shell::GtkApp* app;
  Standard item;
};

struct OwnAction {
  std::function<void(std::string_view)> on_item;
  std::string id;
};

void on_standard_activate(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<StandardAction*>(data);
  run_standard(*action->app, action->item);
}

void on_own_activate(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<OwnAction*>(data);
  action->on_item(action->id);
}

template <class Action>
void free_action(gpointer data, GClosure*) {
  delete static_cast<Action*>(data);
}

GtkWidget* standard_item(gtk_shell::GtkApp& app, Standard item) {
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(standard_label(item).c_str());
  if (const Shortcut keys = shortcut_of(item); keys.key != 0) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keys.key, keys.modifiers);
  }
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_standard_activate),
                        new StandardAction{&app, item}, free_action<StandardAction>,
                        GConnectFlags(0));
  return widget;
}

GtkWidget* own_item(gtk_shell::GtkApp& app, const MenuEntry& entry,
                    const std::function<void(std::string_view)>& on_item) {
  GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
  app.register_menu_item(entry.id, GTK_MENU_ITEM(widget));
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_own_activate),
                        new OwnAction{on_item, entry.id}, free_action<OwnAction>, GConnectFlags(0));
  return widget;
}

}  // namespace

std::string standard_label(Standard item) {
  switch (item) {
    case Standard::about:
      return with_product_name("About %s");
    case Standard::hide:
      return with_product_name("Hide %s");
    case Standard::quit:
      return with_product_name("Quit %s");
    case Standard::undo:
      return stock_label("_Undo");
    case Standard::redo:
      return stock_label("_Redo");
    case Standard::cut:
      return stock_label("Cu_t");
    case Standard::copy:
      return stock_label("_Copy");
    case Standard::paste:
      return stock_label("_Paste");
    case Standard::select_all:
      return stock_label("Select _All");
    case Standard::minimize:
      return g_dgettext(kGtkDomain, "Minimize");
    case Standard::maximize:
      return g_dgettext(kGtkDomain, "Maximize");
    case Standard::close_window:
      return stock_label("_Close");
  }
  return {};
}

GtkWidget* build_menu_bar(gtk_shell::GtkApp& app, const std::vector<Submenu>& model,
                          std::function<void(std::string_view id)> on_item) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : model) {
    GtkWidget* menu = gtk_menu_new();
    for (const MenuEntry& entry : submenu.entries) {
      GtkWidget* widget = nullptr;
      switch (entry.kind) {
        case MenuEntry::Kind::separator:
          widget = gtk_separator_menu_item_new();
          break;
        case MenuEntry::Kind::standard:
          widget = standard_item(app, entry.standard);
          break;
        case MenuEntry::Kind::own:
          widget = own_item(app, entry, on_item);
          break;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

}  // namespace shell
