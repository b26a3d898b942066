#include "policy/zones.h"

#include <array>
#include <cstdlib>

#include "config/config.h"
#include "platform/text.h"

namespace policy {
namespace {

struct Zone {
  std::string_view prefix;
  std::string_view label;
};

constexpr std::string_view kOwnData = "le dossier de zelto Desktop";
constexpr std::string_view kSecrets = "un dossier d'identifiants, de réglages ou de secrets";
constexpr std::string_view kAccounts = "le dossier des comptes";
constexpr std::string_view kOtherAccount = "le dossier d'un autre compte";
constexpr std::string_view kOtherVolume = "un dossier système d'un autre volume";

// The macOS list, then where the keychains, browser profiles and tool credentials live on Linux.
constexpr std::array<std::string_view, 21> kSecretSuffixes = {
    "/.ssh",
    "/.aws",
    "/.azure",
    "/.gnupg",
    "/.config/gcloud",
    "/.kube",
    "/.docker",
    "/.git-credentials",
    "/.netrc",
    "/.npmrc",
    "/.pypirc",
    "/library",
    "/.trash",
    "/.local/share/keyrings",
    "/.password-store",
    "/.mozilla",
    "/.config/google-chrome",
    "/.config/chromium",
    "/.thunderbird",
    "/.config/gh",
    "/.cargo/credentials.toml",
};

constexpr std::array<std::string_view, 2> kAccountRoots = {"/users", "/home"};

constexpr std::array<std::string_view, 4> kTemporaryFolders = {
    "/private/tmp", "/tmp", "/private/var/folders", "/var/folders"};

// The macOS table, then the Linux system folders it does not name.
constexpr std::array<Zone, 27> kSystemZones = {{
    {"/system", "macOS"},
    {"/library", "la bibliothèque système"},
    {"/usr", "un dossier système"},
    {"/bin", "un dossier système"},
    {"/sbin", "un dossier système"},
    {"/etc", "la configuration du système"},
    {"/var", "un dossier système"},
    {"/private", "un dossier système"},
    {"/cores", "un dossier système"},
    {"/dev", "les périphériques"},
    {"/applications", "les applications installées"},
    {"/opt", "les logiciels installés"},
    {"/boot", "un dossier système"},
    {"/proc", "un dossier système"},
    {"/sys", "un dossier système"},
    {"/root", "le compte administrateur"},
    {"/.vol", "un dossier système"},
    {"/.fseventsd", "un dossier système"},
    {"/.spotlight-v100", "un dossier système"},
    {"/.trashes", "un dossier système"},
    {"/run", "un dossier système"},
    {"/srv", "un dossier système"},
    {"/mnt", "un dossier système"},
    {"/media", "un dossier système"},
    {"/snap", "un dossier système"},
    {"/lib", "un dossier système"},
    {"/lib64", "un dossier système"},
}};

constexpr std::string_view kAdministratorHome = "/root";

// An environment variable as UTF-8 text; unset and invalid values count as absent.
std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !text::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// A folder named by an environment variable, with its symbolic links resolved as far as it
// exists, so that it compares with canonical paths; a relative value is kept as written.
std::optional<std::string> resolved_env_folder(const char* name) {
  auto value = utf8_env(name);
  if (!value || !std::filesystem::path(*value).is_absolute()) return value;
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(*value, error);
  if (error) return value;
  return text::lossy(resolved.native());
}

UnixUser user_of_home(std::string_view home) {
  UnixUser me{.home = chemin_unix(home), .name = {}};
  const std::size_t slash = me.home.rfind('/');
  me.name = slash == std::string::npos ? me.home : me.home.substr(slash + 1);
  return me;
}

std::string lowercase_identifier() {
  return text::lowercase(config::app_identifier());
}

// The folder where this build's shell keeps the application's data, as GLib resolves the user
// data directory, normalised; none when neither XDG_DATA_HOME nor HOME gives one.
std::optional<std::string> linux_data_folder(const std::string& home) {
  if (const auto xdg = resolved_env_folder("XDG_DATA_HOME"); xdg && !xdg->empty()) {
    return chemin_unix(*xdg) + "/" + lowercase_identifier();
  }
  if (home.empty()) return std::nullopt;
  return home + "/.local/share/" + lowercase_identifier();
}

// The label for a path below one of the folders that hold every account's home folder.
std::optional<std::string> account_zone(std::string_view p, const std::string& user) {
  for (const std::string_view root : kAccountRoots) {
    if (p == root) return std::string(kAccounts);
    if (p.size() > root.size() && p.starts_with(root) && p[root.size()] == '/') {
      std::string_view account = p.substr(root.size() + 1);
      account = account.substr(0, account.find('/'));
      if (user.empty() || account != user) return std::string(kOtherAccount);
    }
  }
  return std::nullopt;
}

// `own_home` is the user's resolved home folder, which is never another account's, even when the
// user is the administrator.
std::optional<std::string> system_zone(std::string_view p, std::string_view own_home = {}) {
  for (const Zone& zone : kSystemZones) {
    if (zone.prefix == kAdministratorHome && own_home == kAdministratorHome) continue;
    if (sous_unix(zone.prefix, p)) return std::string(zone.label);
  }
  return std::nullopt;
}

// A system folder reached through another volume: "/volumes/<name>/<system path>".
bool system_folder_of_other_volume(std::string_view p) {
  constexpr std::string_view kVolumes = "/volumes/";
  if (!p.starts_with(kVolumes)) return false;
  const std::string_view after_volumes = p.substr(kVolumes.size());
  const std::size_t slash = after_volumes.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string inner = "/" + std::string(after_volumes.substr(slash + 1));
  return system_zone(inner) || sous_unix("/users", inner);
}

}  // namespace

std::string chemin_unix(std::string_view text) {
  std::string normalised = text::lowercase(text::trim(text));
  while (!normalised.empty() && normalised.back() == '/')
    normalised.pop_back();
  return normalised;
}

UnixUser moi_unix() {
  const auto home_env = utf8_env("HOME");
  if (!home_env) return {};
  return user_of_home(*home_env);
}

UnixUser resolved_user() {
  const auto home_env = resolved_env_folder("HOME");
  if (!home_env) return {};
  return user_of_home(*home_env);
}

bool sous_unix(std::string_view prefix, std::string_view p) {
  if (!p.starts_with(prefix)) return false;
  return p.size() == prefix.size() || p[prefix.size()] == '/';
}

bool in_temporary_folder(std::string_view p) {
  for (const std::string_view folder : kTemporaryFolders) {
    if (sous_unix(folder, p)) return true;
  }
  return false;
}

std::optional<std::string> zone_protegee(const std::filesystem::path& path) {
  const std::string p = chemin_unix(text::lossy(path.native()));
  if (p.empty()) return "la racine du disque";
  if (p.front() != '/') return "chemin relatif";
  if (p == "/volumes") return "la liste des disques";

  const UnixUser me = resolved_user();
  if (!me.home.empty() &&
      sous_unix(me.home + "/library/application support/" + lowercase_identifier(), p)) {
    return std::string(kOwnData);
  }
  if (const auto data = linux_data_folder(me.home); data && sous_unix(*data, p)) {
    return std::string(kOwnData);
  }
  if (!me.home.empty()) {
    for (const std::string_view suffix : kSecretSuffixes) {
      if (sous_unix(me.home + std::string(suffix), p)) return std::string(kSecrets);
    }
  }

  if (auto label = account_zone(p, me.name)) return label;
  if (in_temporary_folder(p)) return std::nullopt;
  if (auto label = system_zone(p, me.home)) return label;
  if (system_folder_of_other_volume(p)) return std::string(kOtherVolume);
  return std::nullopt;
}

}  // namespace policy
