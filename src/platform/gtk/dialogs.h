#pragma once

// Native dialogs on GTK: message boxes with a level, a title, a text and their buttons, and the
// folder picker. Main thread only. A dialog is modal to its parent window when there is one and
// goes away with it.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace gtk_shell::dialogs {

enum class Buttons { ok, yes_no, custom };

// The title is the window title and the box's bold first line; the text, line breaks kept, comes
// under it. With `custom`, one button per label in the given order, whose response id is the
// label's index.
GtkWidget* new_message_box(GtkWindow* parent, const app::MessageBox& box, Buttons buttons,
                           const std::vector<std::string>& labels = {});

// A folder picker with GTK's own Cancel and Open labels.
GtkWidget* new_folder_picker(GtkWindow* parent, const std::string& title);

// The folder chosen in a picker that answered GTK_RESPONSE_ACCEPT.
std::optional<std::filesystem::path> chosen_folder(GtkDialog* picker);

// Shows the dialog and calls `on_answer` exactly once, while the dialog still exists, with the
// response id: GTK_RESPONSE_DELETE_EVENT when it was closed, GTK_RESPONSE_NONE when it was
// destroyed without an answer. Then the dialog is destroyed.
void present(GtkWidget* dialog, std::function<void(GtkDialog* dialog, int response)> on_answer);

}  // namespace gtk_shell::dialogs
