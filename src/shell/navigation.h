#pragma once

// The main web view's navigation filter: the view stays on HTTPS, and the IDE's connection page
// goes to the system browser instead of the view.

#include <functional>
#include <string>
#include <string_view>

#include "platform/url.h"

namespace shell {

// Hands a URL to the system browser.
using Opener = std::function<void(const std::string& url)>;

// Starts xdg-open, found in PATH, with `url` as its only argument; it is not waited for and a
// failure to start it is ignored.
void open_in_browser(const std::string& url);

// The host of the built-in IDE web address, as URL parsing normalises it.
const std::string& ide_host();

// True when `url` is the connection page on `host`: "https", exactly that host and exactly the
// path "/desktop/connecter"; port, credentials, query and fragment are not looked at.
bool ouvrir_dans_le_navigateur(const url::Url& url, std::string_view host = ide_host());

// Decides one navigation of the main web view: the connection page is handed to `open` with its
// full text and refused; anything else is allowed exactly when its scheme is "https".
bool filtrer_navigation(const url::Url& url, const Opener& open = open_in_browser,
                        std::string_view host = ide_host());

// The same for the text the web view gives; a text that does not parse is refused.
bool filtrer_navigation(std::string_view uri, const Opener& open = open_in_browser,
                        std::string_view host = ide_host());

}  // namespace shell
