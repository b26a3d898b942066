#pragma once

// Reading a web view's cookies through WebKit's cookie manager. Main thread only.

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/app.h"

namespace gtk_shell {

using CookiesRead = std::expected<std::vector<app::Cookie>, std::string>;

// Starts reading the cookies that `view`'s data store would send to `url` and calls `done` once,
// from the main loop, with them in the store's order or with the library's error text.
void read_cookies(WebKitWebView* view, const std::string& url,
                  std::function<void(CookiesRead)> done);

}  // namespace gtk_shell
