#include "platform/gtk/dialogs.h"

namespace gtk_shell::dialogs {
namespace {

GtkMessageType message_type(app::Level level) {
  switch (level) {
    case app::Level::warning:
      return GTK_MESSAGE_WARNING;
    case app::Level::error:
      return GTK_MESSAGE_ERROR;
    case app::Level::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

GtkButtonsType buttons_type(Buttons buttons) {
  switch (buttons) {
    case Buttons::ok:
      return GTK_BUTTONS_OK;
    case Buttons::yes_no:
      return GTK_BUTTONS_YES_NO;
    case Buttons::custom:
      break;
  }
  return GTK_BUTTONS_NONE;
}

// Button labels are mnemonics: a literal underscore is written twice.
std::string mnemonic_escaped(const std::string& label) {
  std::string out;
  for (char c : label) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// A label of GTK's own, in the user's language when GTK has it translated.
const char* gtk_label(const char* msgid) {
  return g_dgettext("gtk30", msgid);
}

void make_modal(GtkWidget* dialog, GtkWindow* parent) {
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (parent == nullptr) return;
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
}

struct Presented {
  std::function<void(GtkDialog*, int)> on_answer;
  bool answered = false;

  void answer(GtkDialog* dialog, int response) {
    if (answered) return;
    answered = true;
    on_answer(dialog, response);
  }
};

void on_response(GtkDialog* dialog, int response, gpointer data) {
  static_cast<Presented*>(data)->answer(dialog, response);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_destroy(GtkWidget* dialog, gpointer data) {
  static_cast<Presented*>(data)->answer(GTK_DIALOG(dialog), GTK_RESPONSE_NONE);
}

void free_presented(gpointer data) {
  delete static_cast<Presented*>(data);
}

}  // namespace

GtkWidget* new_message_box(GtkWindow* parent, const app::MessageBox& box, Buttons buttons,
                           const std::vector<std::string>& labels) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(box.level),
                                             buttons_type(buttons), "%s", box.title.c_str());
  if (!box.text.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", box.text.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
  if (buttons == Buttons::custom) {
    for (std::size_t i = 0; i < labels.size(); ++i) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), mnemonic_escaped(labels[i]).c_str(),
                            static_cast<int>(i));
    }
  }
  make_modal(dialog, parent);
  return dialog;
}

GtkWidget* new_folder_picker(GtkWindow* parent, const std::string& title) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, gtk_label("_Cancel"),
      GTK_RESPONSE_CANCEL, gtk_label("_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  make_modal(dialog, parent);
  return dialog;
}

std::optional<std::filesystem::path> chosen_folder(GtkDialog* picker) {
  char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(picker));
  if (name == nullptr) return std::nullopt;
  std::filesystem::path folder(name);
  g_free(name);
  return folder;
}

void present(GtkWidget* dialog, std::function<void(GtkDialog* dialog, int response)> on_answer) {
  auto* presented = new Presented{std::move(on_answer)};
  g_object_set_data_full(G_OBJECT(dialog), "zelto-presented", presented, free_presented);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), presented);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), presented);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace gtk_shell::dialogs
