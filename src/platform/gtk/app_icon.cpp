#include "platform/gtk/app_icon.h"

namespace gtk_shell {

std::filesystem::path icons_dir(const std::filesystem::path& resource_dir) {
  return resource_dir / "resources" / "icons";
}

std::expected<void, std::string> use_app_icon(const std::filesystem::path& resource_dir) {
  GList* pixbufs = nullptr;
  const auto give_up = [&](std::string why) {
    g_list_free_full(pixbufs, g_object_unref);
    return std::unexpected(std::move(why));
  };
  for (const auto& file : kIconFiles) {
    const auto path = icons_dir(resource_dir) / file.name;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
      std::string why = error->message;
      g_error_free(error);
      return give_up(std::move(why));
    }
    pixbufs = g_list_append(pixbufs, pixbuf);
    if (gdk_pixbuf_get_width(pixbuf) != file.size || gdk_pixbuf_get_height(pixbuf) != file.size)
      return give_up(path.string() + ": not " + std::to_string(file.size) + " pixels square");
  }
  gtk_window_set_default_icon_list(pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
  return {};
}

GdkPixbuf* about_logo() {
  GList* pixbufs = gtk_window_get_default_icon_list();
  GdkPixbuf* found = nullptr;
  for (GList* item = pixbufs; item != nullptr; item = item->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(item->data);
    if (gdk_pixbuf_get_width(pixbuf) == kAboutLogoSize) found = pixbuf;
  }
  g_list_free(pixbufs);
  return found;
}

}  // namespace gtk_shell
