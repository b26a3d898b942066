#include "shell/navigation.h"

#include <glib.h>

#include "config/config.h"

namespace shell {

void open_in_browser(const std::string& url) {
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib reaps the opener itself, so nothing waits for it.
  g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                nullptr, nullptr);
}

const std::string& ide_host() {
  static const std::string host = [] {
    auto parsed = url::parse(config::ide_url());
    if (!parsed || !parsed->host) return std::string();
    return *parsed->host;
  }();
  return host;
}

bool ouvrir_dans_le_navigateur(const url::Url& url, std::string_view host) {
  return url.scheme == "https" && url.host && !url.host->empty() && *url.host == host &&
         url.path == "/desktop/connecter";
}

bool filtrer_navigation(const url::Url& url, const Opener& open, std::string_view host) {
  if (ouvrir_dans_le_navigateur(url, host)) {
    open(url.href());
    return false;
  }
  return url.scheme == "https";
}

bool filtrer_navigation(std::string_view uri, const Opener& open, std::string_view host) {
  auto parsed = url::parse(uri);
  if (!parsed) return false;
  return filtrer_navigation(*parsed, open, host);
}

}  // namespace shell
