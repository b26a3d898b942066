// The GTK application handle against a real display: dialogs asked from other threads and from
// the main thread, answered by clicking their buttons from the main loop; paths under the XDG
// folders this program sets; cookies of a real web view; menu labels by id.

#include "platform/gtk/gtk_app.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

constexpr const char* kIdentifier = "dev.example.desktop";

// Set by main before GTK starts, since GLib reads the XDG folders once.
TempDir* sandbox = nullptr;
std::filesystem::path test_executable;

// Runs `work` on a new thread while the main loop keeps turning, and gives back its result.
template <class F>
auto on_worker(F work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  std::atomic<bool> finished = false;
  std::thread worker([&] {
    result.emplace(work());
    finished = true;
    g_main_context_wakeup(nullptr);
  });
  while (!finished)
    g_main_context_iteration(nullptr, TRUE);
  worker.join();
  return std::move(*result);
}

void run_until(const bool& flag) {
  while (!flag)
    g_main_context_iteration(nullptr, TRUE);
}

// What a dialog showed when it was answered.
struct Seen {
  std::string title;
  std::string text;
  std::string secondary_text;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  GtkWindow* parent = nullptr;
  bool modal = false;
  std::vector<std::string> buttons;  // labels of responses 0, 1, 2... of a custom box
  std::thread::id thread;
};

// Waits on the main loop for the next dialog to be on screen, records it, then lets `act`
// answer it the way a user would.
class Answerer {
 public:
  explicit Answerer(std::function<void(GtkDialog*)> act) : act_(std::move(act)) {
    source_ = g_timeout_add(10, &Answerer::look, this);
  }
  ~Answerer() {
    if (source_ != 0) g_source_remove(source_);
  }
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;

  const Seen& seen() const { return seen_; }

 private:
  static gboolean look(gpointer data) {
    auto* self = static_cast<Answerer*>(data);
    GtkDialog* dialog = self->find();
    if (dialog == nullptr) return G_SOURCE_CONTINUE;
    self->source_ = 0;
    self->record(dialog);
    self->act_(dialog);
    return G_SOURCE_REMOVE;
  }

  GtkDialog* find() const {
    GList* windows = gtk_window_list_toplevels();
    GtkDialog* found = nullptr;
    for (GList* item = windows; item != nullptr; item = item->next) {
      if (GTK_IS_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
        found = GTK_DIALOG(item->data);
      }
    }
    g_list_free(windows);
    return found;
  }

  void record(GtkDialog* dialog) {
    seen_.thread = std::this_thread::get_id();
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    seen_.title = title == nullptr ? "" : title;
    seen_.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    seen_.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      char* text = nullptr;
      char* secondary = nullptr;
      g_object_get(dialog, "text", &text, "secondary-text", &secondary, "message-type", &seen_.type,
                   nullptr);
      seen_.text = text == nullptr ? "" : text;
      seen_.secondary_text = secondary == nullptr ? "" : secondary;
      g_free(text);
      g_free(secondary);
    }
    for (int response = 0;; ++response) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
      if (button == nullptr) break;
      seen_.buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
    }
  }

  std::function<void(GtkDialog*)> act_;
  guint source_ = 0;
  Seen seen_;
};

void click(GtkDialog* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  ASSERT_NE(button, nullptr);
  gtk_button_clicked(GTK_BUTTON(button));
}

std::function<void(GtkDialog*)> clicking(int response) {
  return [response](GtkDialog* dialog) { click(dialog, response); };
}

void close_window(GtkDialog* dialog) {
  gtk_window_close(GTK_WINDOW(dialog));
}

// Enters `folder` in a folder picker and clicks Open once the picker is there: it changes folder
// asynchronously and may first report the folder it started in.
void open_in(GtkDialog* picker, const std::filesystem::path& folder) {
  struct Target {
    std::filesystem::path folder;
    bool clicked = false;
  };
  auto* target = new Target{folder};
  g_signal_connect_data(
      picker, "current-folder-changed", G_CALLBACK(+[](GtkDialog* dialog, Target* wanted) {
        char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        const bool there = current != nullptr && wanted->folder == current;
        g_free(current);
        if (!there || wanted->clicked) return;
        wanted->clicked = true;
        g_idle_add(
            +[](gpointer data) {
              click(GTK_DIALOG(data), GTK_RESPONSE_ACCEPT);
              return G_SOURCE_REMOVE;
            },
            dialog);
      }),
      target, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
      GConnectFlags{});
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(picker), folder.c_str());
}

class GtkAppTest : public testing::Test {
 protected:
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // A shown main window with a web view, handed to the application handle.
  void open_main_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    app_.set_main_window(GTK_WINDOW(window_), view_);
  }

  void add_cookie(const char* name, const char* domain, bool secure, bool http_only) {
    SoupCookie* cookie = soup_cookie_new(name, "valeur", domain, "/", -1);
    soup_cookie_set_secure(cookie, secure);
    soup_cookie_set_http_only(cookie, http_only);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_view_get_website_data_manager(view_));
    bool added = false;
    webkit_cookie_manager_add_cookie(
        manager, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          EXPECT_TRUE(webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                              nullptr));
          *static_cast<bool*>(data) = true;
        },
        &added);
    run_until(added);
    soup_cookie_free(cookie);
  }

  gtk_shell::GtkApp app_{kIdentifier};
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

const app::MessageBox kBox{.level = app::Level::warning,
                           .title = "zelto Desktop — mise à jour",
                           .text = "Première ligne.\n\nDeuxième ligne : « détail »."};

TEST_F(GtkAppTest, MessageFromAWorkerShowsOnTheMainThreadModalToTheMainWindow) {
  open_main_window();
  Answerer answerer(clicking(GTK_RESPONSE_OK));
  std::thread::id asking;
  on_worker([&] {
    asking = std::this_thread::get_id();
    app_.message(kBox);
    return true;
  });
  const Seen& seen = answerer.seen();
  EXPECT_EQ(seen.thread, std::this_thread::get_id());
  EXPECT_NE(seen.thread, asking);
  EXPECT_EQ(seen.title, kBox.title);
  EXPECT_EQ(seen.text, kBox.title);
  EXPECT_EQ(seen.secondary_text, kBox.text);
  EXPECT_EQ(seen.type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(seen.parent, GTK_WINDOW(window_));
  EXPECT_TRUE(seen.modal);
}

TEST_F(GtkAppTest, LevelsGiveTheirIcons) {
  for (auto [level, type] : {std::pair{app::Level::info, GTK_MESSAGE_INFO},
                             std::pair{app::Level::error, GTK_MESSAGE_ERROR}}) {
    Answerer answerer(clicking(GTK_RESPONSE_OK));
    on_worker([&] {
      app_.message({.level = level, .title = "t", .text = "x"});
      return true;
    });
    EXPECT_EQ(answerer.seen().type, type);
    EXPECT_EQ(answerer.seen().parent, nullptr);
  }
}

TEST_F(GtkAppTest, YesNoAnswersYesOnlyForYes) {
  for (auto [act, expected] :
       {std::pair{clicking(GTK_RESPONSE_YES), true}, std::pair{clicking(GTK_RESPONSE_NO), false},
        std::pair{std::function<void(GtkDialog*)>(close_window), false}}) {
    Answerer answerer(act);
    EXPECT_EQ(on_worker([&] { return app_.ask_yes_no(kBox); }), expected);
  }
}

const std::vector<std::string> kLabels = {"Refuser", "« Pour cette mission »", "Une_fois"};

TEST_F(GtkAppTest, ChoiceAnswersTheLabelClicked) {
  open_main_window();
  Answerer answerer(clicking(1));
  auto answer = on_worker([&] { return app_.ask_choice(kBox, kLabels); });
  EXPECT_EQ(answer, "« Pour cette mission »");
  EXPECT_EQ(answerer.seen().buttons,
            (std::vector<std::string>{"Refuser", "« Pour cette mission »", "Une__fois"}));
  EXPECT_EQ(answerer.seen().parent, GTK_WINDOW(window_));
}

TEST_F(GtkAppTest, ChoiceClosedAnswersNone) {
  Answerer answerer(close_window);
  EXPECT_EQ(on_worker([&] { return app_.ask_choice(kBox, kLabels); }), std::nullopt);
}

TEST_F(GtkAppTest, ChoiceAskedOnTheMainThreadRunsInline) {
  Answerer answerer(clicking(2));
  EXPECT_EQ(app_.ask_choice(kBox, kLabels), "Une_fois");
}

TEST_F(GtkAppTest, ChoiceGoesAwayWithTheMainWindow) {
  open_main_window();
  Answerer answerer([this](GtkDialog*) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
  });
  EXPECT_EQ(on_worker([&] { return app_.ask_choice(kBox, kLabels); }), std::nullopt);
  EXPECT_EQ(app_.main_window(), nullptr);
}

TEST_F(GtkAppTest, FolderPickerAnswersTheFolderOrNone) {
  const auto folder = *sandbox / "choisi";
  std::filesystem::create_directory(folder);
  Answerer accepting([&](GtkDialog* dialog) { open_in(dialog, folder); });
  auto chosen = on_worker([&] { return app_.pick_folder("zelto — dossier à autoriser"); });
  EXPECT_EQ(chosen, folder);
  EXPECT_EQ(accepting.seen().title, "zelto — dossier à autoriser");

  Answerer cancelling(clicking(GTK_RESPONSE_CANCEL));
  EXPECT_EQ(on_worker([&] { return app_.pick_folder("titre"); }), std::nullopt);
}

TEST_F(GtkAppTest, PathsFollowTheXdgFolders) {
  EXPECT_EQ(app_.data_dir(), *sandbox / "data" / kIdentifier);
  EXPECT_EQ(app_.local_data_dir(), *sandbox / "data" / kIdentifier);
  EXPECT_EQ(app_.desktop_dir(), *sandbox / "home" / "Bureau");
  EXPECT_EQ(app_.executable_path(), test_executable);
  EXPECT_EQ(app_.resource_dir(), test_executable.parent_path());
  EXPECT_EQ(on_worker([&] { return app_.data_dir(); }), *sandbox / "data" / kIdentifier);
}

const char* kIdePage = "https://localhost:8443/ide";

const app::Cookie* named(const std::vector<app::Cookie>& cookies, const std::string& name) {
  for (const auto& cookie : cookies) {
    if (cookie.name == name) return &cookie;
  }
  return nullptr;
}

TEST_F(GtkAppTest, CookiesOfTheMainWindowCarryTheirAttributes) {
  open_main_window();
  add_cookie("vellora_auth", "localhost", true, true);
  add_cookie("secure_only", "localhost", true, false);
  add_cookie("plain", "localhost", false, false);
  add_cookie("elsewhere", "example.org", true, true);

  for (bool from_main : {false, true}) {
    SCOPED_TRACE(from_main ? "main thread" : "worker");
    auto read = from_main ? app_.main_window_cookies(kIdePage)
                          : on_worker([&] { return app_.main_window_cookies(kIdePage); });
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_TRUE(read->has_value());
    const auto& cookies = **read;
    EXPECT_EQ(cookies.size(), 3u);
    const auto* auth = named(cookies, "vellora_auth");
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->value, "valeur");
    EXPECT_TRUE(auth->secure);
    EXPECT_TRUE(auth->http_only);
    const auto* secure_only = named(cookies, "secure_only");
    ASSERT_NE(secure_only, nullptr);
    EXPECT_TRUE(secure_only->secure);
    EXPECT_FALSE(secure_only->http_only);
    const auto* plain = named(cookies, "plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->secure);
    EXPECT_FALSE(plain->http_only);
    EXPECT_EQ(named(cookies, "elsewhere"), nullptr);
  }
}

TEST_F(GtkAppTest, CookiesAnswerNoneOnceTheMainWindowIsGone) {
  EXPECT_EQ(on_worker([&] { return app_.main_window_cookies(kIdePage); }), std::nullopt);
  open_main_window();
  EXPECT_NE(on_worker([&] { return app_.main_window_cookies(kIdePage); }), std::nullopt);
  gtk_widget_destroy(window_);
  window_ = nullptr;
  EXPECT_EQ(on_worker([&] { return app_.main_window_cookies(kIdePage); }), std::nullopt);
  EXPECT_EQ(app_.main_window_cookies(kIdePage), std::nullopt);
}

TEST_F(GtkAppTest, MenuLabelsChangeOnlyOnPlainItemsFoundById) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* top = gtk_menu_item_new_with_label("zelto Desktop");
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* update = gtk_menu_item_new_with_label("Mettre à jour…");
  GtkWidget* check = gtk_check_menu_item_new_with_label("case");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), update);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), check);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  g_object_ref_sink(bar);
  app_.register_menu_item("update", GTK_MENU_ITEM(update));
  app_.register_menu_item("check", GTK_MENU_ITEM(check));
  app_.register_menu_item("top", GTK_MENU_ITEM(top));

  on_worker([&] {
    app_.set_menu_label("update", "Mettre à jour vers 0.8.0…");
    app_.set_menu_label("check", "autre");
    app_.set_menu_label("top", "autre");
    app_.set_menu_label("absent", "autre");
    return true;
  });
  EXPECT_EQ(app_.menu_label("update"), "Mettre à jour vers 0.8.0…");
  EXPECT_EQ(app_.menu_label("check"), "case");
  EXPECT_EQ(app_.menu_label("top"), "zelto Desktop");
  EXPECT_EQ(app_.menu_label("absent"), std::nullopt);

  app_.set_menu_label("update", "Téléchargement de la mise à jour… 5 %");
  EXPECT_EQ(on_worker([&] { return app_.menu_label("update"); }),
            "Téléchargement de la mise à jour… 5 %");

  gtk_widget_destroy(bar);
  g_object_unref(bar);
  on_worker([&] {
    app_.set_menu_label("update", "Mettre à jour…");
    return true;
  });
  EXPECT_EQ(app_.menu_label("update"), std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  TempDir folder;
  sandbox = &folder;
  test_executable = std::filesystem::canonical(argv[0]);
  std::filesystem::create_directories(folder / "home");
  std::filesystem::create_directories(folder / "config");
  std::ofstream(folder / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
  setenv("HOME", (folder / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);

  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display: run under Xvfb\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
