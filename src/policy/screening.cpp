#include "policy/screening.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>

#include "platform/text.h"
#include "policy/zones.h"

namespace policy {
namespace {

constexpr std::string_view kWindowsSystem = "une zone système de Windows";
constexpr std::string_view kElevation = "une élévation ou une installation persistante";
constexpr std::string_view kSecurity = "la sécurité ou les disques du système";
constexpr std::string_view kCredentials = "des identifiants ou des comptes";
constexpr std::string_view kOtherWindowsProfile = "le profil d'un autre compte Windows";
constexpr std::string_view kSystemZone = "une zone système de Linux";
constexpr std::string_view kOtherAccount = "le dossier d'un autre compte";

// A label given when the text holds any of the words, tested in order.
struct WordGroup {
  std::string_view label;
  std::span<const std::string_view> words;
};

constexpr std::string_view kDefaultWindowsFolder = "c:\\windows";
constexpr std::array<std::string_view, 5> kWindowsSystemWords = {
    "system32", "%windir%", "$env:windir", "program files", "programdata"};

constexpr std::array<std::string_view, 12> kWindowsElevationWords = {
    "runas",
    "start-process -verb runas",
    "-verb \"runas",
    "schtasks",
    "sc create",
    "sc config",
    "new-service",
    "wmic process call create",
    "reg add hkcu\\software\\microsoft\\windows\\currentversion\\run",
    "reg add hklm",
    "startup",
    "createobject(\"wscript.shell\")",
};

constexpr std::array<std::string_view, 13> kWindowsSecurityWords = {
    "netsh advfirewall", "set-mppreference",
    "add-mppreference",  "certutil -urlcache",
    "bitsadmin",         "mshta",
    "regsvr32",          "installutil",
    "msbuild",           "diskpart",
    "bcdedit",           "vssadmin",
    "wbadmin",
};

constexpr std::array<std::string_view, 10> kWindowsCredentialWords = {
    ".ssh",   ".aws",     ".gnupg",         "id_rsa",           "id_ed25519",
    "cmdkey", "net user", "net localgroup", "credentials.json", ".git-credentials",
};

constexpr std::array<WordGroup, 3> kWindowsGroups = {{
    {kElevation, kWindowsElevationWords},
    {kSecurity, kWindowsSecurityWords},
    {kCredentials, kWindowsCredentialWords},
}};

constexpr std::array<std::string_view, 15> kMacElevationWords = {
    "sudo ",      "doas ",        "su -",          "su root", "with administrator privileges",
    "launchctl",  "launchagents", "launchdaemons", "crontab", "/etc/periodic",
    "loginitems", "login items",  "/etc/sudoers",  "dscl ",   "sysadminctl",
};

constexpr std::array<std::string_view, 14> kMacSecurityWords = {
    "csrutil",
    "spctl",
    "tccutil",
    "fdesetup",
    "nvram ",
    "bless ",
    "diskutil ",
    "systemsetup",
    "pfctl",
    "socketfilterfw",
    "xattr -d com.apple.quarantine",
    "xattr -c",
    "defaults write /library",
    "killall finder",
};

constexpr std::array<std::string_view, 16> kMacCredentialWords = {
    "library/keychains",
    ".keychain",
    "security find-generic-password",
    "security find-internet-password",
    "security dump-keychain",
    "security export",
    ".netrc",
    ".npmrc",
    ".pypirc",
    ".kube/config",
    ".docker/config.json",
    "/library/cookies",
    "/library/application support/google/chrome",
    "/library/safari",
    "/library/messages",
    "/library/mail",
};

constexpr std::array<WordGroup, 3> kMacGroups = {{
    {kElevation, kMacElevationWords},
    {kSecurity, kMacSecurityWords},
    {kCredentials, kMacCredentialWords},
}};

constexpr std::array<std::string_view, 11> kMacSystemPrefixes = {
    "/system", "/library", "/usr",          "/bin", "/sbin", "/etc",
    "/var",    "/private", "/applications", "/dev", "/root",
};

// Tools below these folders are run, not touched, unless output is redirected into them.
constexpr std::array<std::string_view, 4> kToolFolders = {"/usr/bin/", "/bin/", "/usr/sbin/",
                                                          "/sbin/"};

constexpr std::array<std::string_view, 2> kAccountFolders = {"/users/", "/home/"};
constexpr std::array<std::string_view, 2> kUserVariables = {"$user", "${user}"};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::ranges::any_of(words, [text](std::string_view w) { return contains(text, w); });
}

std::optional<std::string> first_group(std::string_view text, std::span<const WordGroup> groups) {
  for (const WordGroup& group : groups) {
    if (contains_any(text, group.words)) return std::string(group.label);
  }
  return std::nullopt;
}

// The byte length of the Unicode white-space character at `pos`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const char c = text[pos];
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  const std::string_view scalar = text::first_scalars(text.substr(pos), 1);
  return text::trim(scalar).empty() ? scalar.size() : 0;
}

// Calls `visit` with every non-empty piece of `text` between white space and `separators`.
template <typename Visit>
void for_each_token(std::string_view text, std::string_view separators, Visit visit) {
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t gap = white_space_at(text, pos);
    if (gap == 0 && separators.find(text[pos]) != std::string_view::npos) gap = 1;
    if (gap == 0) {
      ++pos;
      continue;
    }
    if (pos > start) visit(text.substr(start, pos - start));
    pos += gap;
    start = pos;
  }
  if (pos > start) visit(text.substr(start, pos - start));
}

std::string normalise(std::string_view command) {
  const std::string lower = text::lowercase(command);
  std::string joined;
  joined.reserve(lower.size());
  for_each_token(lower, {}, [&joined](std::string_view word) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  });
  return joined;
}

// The account named right after `marker`, up to the first of `stops`.
std::string_view account_after(std::string_view text, std::size_t marker_end,
                               std::string_view stops) {
  const std::string_view rest = text.substr(marker_end);
  return rest.substr(0, rest.find_first_of(stops));
}

bool mentions_other_windows_profile(std::string_view text) {
  constexpr std::string_view kUsers = "\\users\\";
  const std::size_t found = text.find(kUsers);
  if (found == std::string_view::npos) return false;
  const std::string profile = variable("UserProfile").value_or("");
  const std::size_t last = profile.rfind('\\');
  const std::string_view own = last == std::string::npos
                                   ? std::string_view(profile)
                                   : std::string_view(profile).substr(last + 1);
  const std::string_view named = account_after(text, found + kUsers.size(), " \"'\\");
  return !named.empty() && named != own && named != "%username%";
}

std::optional<std::string> windows_groups(std::string_view text) {
  const std::string windows_folder =
      variable("SystemRoot").value_or(std::string(kDefaultWindowsFolder));
  if (contains(text, windows_folder) || contains_any(text, kWindowsSystemWords)) {
    return std::string(kWindowsSystem);
  }
  if (auto label = first_group(text, kWindowsGroups)) return label;
  if (mentions_other_windows_profile(text)) return std::string(kOtherWindowsProfile);
  return std::nullopt;
}

bool under_any(std::span<const std::string_view> prefixes, std::string_view p) {
  return std::ranges::any_of(prefixes,
                             [p](std::string_view prefix) { return sous_unix(prefix, p); });
}

// Whether an absolute path token names a macOS system zone the command would touch.
bool touches_system_path(std::string_view text, std::string_view token) {
  while (!token.empty() && token.back() == '/')
    token.remove_suffix(1);
  if (in_temporary_folder(token) || token == "/dev/null" || token == "/usr/bin/env" ||
      token.starts_with("/dev/std")) {
    return false;
  }
  if (!under_any(kMacSystemPrefixes, token)) return false;
  const bool tool = std::ranges::any_of(
      kToolFolders, [token](std::string_view folder) { return token.starts_with(folder); });
  if (!tool) return true;
  const std::string target(token);
  return contains(text, ">" + target) || contains(text, "> " + target);
}

bool mentions_system_path(std::string_view text) {
  bool found = false;
  for_each_token(text, "\"&'(;=>|<", [&](std::string_view token) {
    if (!found && token.starts_with('/')) found = touches_system_path(text, token);
  });
  return found;
}

bool mentions_other_account(std::string_view text) {
  const std::string user = moi_unix().name;
  for (const std::string_view folder : kAccountFolders) {
    for (std::size_t at = text.find(folder); at != std::string_view::npos;
         at = text.find(folder, at + folder.size())) {
      const std::string_view named = account_after(text, at + folder.size(), " \"'/");
      if (named.empty() || named == user ||
          std::ranges::find(kUserVariables, named) != kUserVariables.end()) {
        continue;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> variable(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !text::valid_utf8(raw)) return std::nullopt;
  std::string value(raw);
  std::ranges::replace(value, '/', '\\');
  while (!value.empty() && value.back() == '\\')
    value.pop_back();
  if (value.empty()) return std::nullopt;
  return text::lowercase(value);
}

std::optional<std::string> mentionne_hors_perimetre(std::string_view command) {
  const std::string text = normalise(command);
  if (auto label = windows_groups(text)) return label;
  return mentionne_hors_perimetre_unix(text);
}

std::optional<std::string> mentionne_hors_perimetre_unix(std::string_view normalised) {
  if (auto label = first_group(normalised, kMacGroups)) return label;
  if (mentions_system_path(normalised)) return std::string(kSystemZone);
  if (mentions_other_account(normalised)) return std::string(kOtherAccount);
  return std::nullopt;
}

}  // namespace policy
