#include "platform/gtk/cookies.h"

#include <libsoup/soup.h>

#include <utility>

namespace gtk_shell {
namespace {

struct Reading {
  std::function<void(CookiesRead)> done;
};

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reading = static_cast<Reading*>(data);
  GError* error = nullptr;
  GList* list =
      webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error != nullptr) {
    std::string text = error->message;
    g_error_free(error);
    reading->done(std::unexpected(std::move(text)));
    delete reading;
    return;
  }
  std::vector<app::Cookie> cookies;
  for (GList* item = list; item != nullptr; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    cookies.push_back({.name = soup_cookie_get_name(cookie),
                       .value = soup_cookie_get_value(cookie),
                       .secure = soup_cookie_get_secure(cookie) != FALSE,
                       .http_only = soup_cookie_get_http_only(cookie) != FALSE});
  }
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  reading->done(std::move(cookies));
  delete reading;
}

}  // namespace

void read_cookies(WebKitWebView* view, const std::string& url,
                  std::function<void(CookiesRead)> done) {
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
      webkit_web_view_get_website_data_manager(view));
  webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, on_cookies,
                                    new Reading{std::move(done)});
}

}  // namespace gtk_shell
