#pragma once

// The built-in configuration: the product's identity, the build settings, the addresses derived
// from the IDE web address, the one main window and the updater section. Nothing is read from a
// file or the command line; the version and the build settings are compiled in (settings.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace config {

inline constexpr std::string_view kProductName = "zelto Desktop";
inline constexpr std::string_view kPackageName = "zelto-desktop";

// The installed version, dotted: "0.7.0".
std::string_view version();

// Build settings.
std::string_view ide_url();                // "https://" and the host, no path, no trailing slash
std::string_view app_identifier();         // reverse domain name, then ".desktop"
std::string_view updater_pubkey();         // Base64 of the minisign public key file
std::string_view builtin_account_email();  // owner of journals that carry no account id

// Addresses derived from the IDE web address.
std::string api_base();       // the address itself
std::string ide_page();       // "/ide": main window, and the address whose cookies are read
std::string connect_page();   // "/desktop/connecter", opened in the system browser
std::string download_page();  // "/desktop", named in an update error message
std::string manifest_url();   // "/desktop/latest.json", the updater's one endpoint

// "zelto-desktop/<version>": the product token of the web view's user agent.
std::string user_agent_product();

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

struct WindowEntry {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool create_at_start = false;  // the setup hook builds it, the shell does not
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Contexte {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowEntry> windows;
  json plugins;  // {"updater": {"endpoints": [...], "pubkey": "...", "requireSignedVersion": true}}
  PackageInfo package;
};

// Builds the context once at start-up; it never changes afterwards.
Contexte contexte_genere();

}  // namespace config
