#include "policy/paths.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "platform/files.h"
#include "platform/text.h"
#include "policy/zones.h"

namespace policy {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPathBytes = 512;

constexpr std::array<std::string_view, 16> kOpenableExtensions = {
    "md",  "doc", "xls", "csv",  "ppt",  "pdf",  "txt",  "odt",
    "ods", "odp", "rtf", "docx", "xlsx", "xlsm", "pptx", "accdb",
};

constexpr std::array<std::string_view, 4> kReservedNames = {"CON", "PRN", "AUX", "NUL"};
constexpr std::array<std::string_view, 2> kNumberedDevices = {"COM", "LPT"};

// Control characters U+0000-U+001F and U+007F-U+009F, the double quotation mark and < > | ? *.
// U+0080-U+009F are encoded as 0xC2 followed by 0x80-0x9F, and 0xC2 never ends a character.
bool holds_forbidden_character(std::string_view component) {
  for (std::size_t i = 0; i < component.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(component[i]);
    if (byte <= 0x1F || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < component.size()) {
      const auto next = static_cast<std::uint8_t>(component[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    if (std::string_view("\"<>|?*").find(component[i]) != std::string_view::npos) return true;
  }
  return false;
}

// A Windows device name before the first '.': CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9. Only
// ASCII letters can upper-case into these names, so an ASCII upper-casing is exact.
bool is_reserved_name(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (std::ranges::find(kReservedNames, stem) != kReservedNames.end()) return true;
  return stem.size() == 4 &&
         std::ranges::find(kNumberedDevices, stem.substr(0, 3)) != kNumberedDevices.end() &&
         stem[3] >= '0' && stem[3] <= '9';
}

// The name rules of one component, before the file system is looked at.
std::expected<void, std::string> check_component_name(std::string_view component) {
  if (component.size() >= 2 && component.front() == '.') return std::unexpected("Chemin interdit");
  if (component.back() == ' ' || component.back() == '.') return std::unexpected("Chemin interdit");
  if (holds_forbidden_character(component)) return std::unexpected("Chemin interdit");
  if (is_reserved_name(component)) return std::unexpected("Nom réservé");
  return {};
}

bool is_symbolic_link(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::is_symlink(status);
}

// Removes the extended-length prefixes of Windows paths, keeping the share form visible.
std::string strip_device_prefix(std::string_view requested) {
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kDevice = "\\\\?\\";
  if (requested.starts_with(kUnc)) return "\\\\" + std::string(requested.substr(kUnc.size()));
  if (requested.starts_with(kDevice)) return std::string(requested.substr(kDevice.size()));
  return std::string(requested);
}

// Absolute, or a drive-letter form whose second character is ':', which is taken as written.
bool taken_unchanged(const std::string& requested) {
  if (fs::path(requested).is_absolute()) return true;
  const std::size_t first = text::first_scalars(requested, 1).size();
  return first < requested.size() && requested[first] == ':';
}

std::expected<fs::path, std::string> resolve_anywhere(const fs::path& root,
                                                      std::string_view chemin) {
  const std::string requested = strip_device_prefix(text::trim(chemin));
  if (requested.empty()) return std::unexpected("Dossier de travail requis");
  if (requested.size() > kMaxPathBytes || requested.find('\0') != std::string::npos) {
    return std::unexpected("Chemin de travail invalide (512 caractères au plus)");
  }
  if (requested.starts_with("\\\\") || requested.starts_with("//")) {
    return std::unexpected(
        "Partage réseau ou chemin d'appareil refusé : le périmètre « poste entier » couvre les "
        "disques locaux");
  }
  const fs::path joined = taken_unchanged(requested) ? fs::path(requested) : root / requested;
  std::error_code error;
  const fs::path canonical = fs::canonical(joined, error);
  if (error) return std::unexpected("Dossier introuvable sur ce PC : " + requested);
  if (!fs::is_directory(canonical, error)) {
    return std::unexpected("Ce n'est pas un dossier : " + requested);
  }
  if (const auto zone = zone_protegee(canonical)) {
    return std::unexpected(
        "Zone protégée (" + *zone +
        ") : l'agent n'y travaille pas, même avec le périmètre « poste entier ». "
        "Choisissez un dossier de travail (Documents, Bureau, un projet, un "
        "disque de données).");
  }
  return canonical;
}

}  // namespace

std::expected<fs::path, std::string> validate_path(const fs::path& root, std::string_view rel) {
  if (rel.empty() || rel.size() > kMaxPathBytes || rel.front() == '/' ||
      rel.find_first_of(":\\") != std::string_view::npos || fs::path(rel).is_absolute()) {
    return std::unexpected("Chemin relatif requis (séparateurs /)");
  }
  std::error_code error;
  fs::path resolved = fs::canonical(root, error);
  if (error) return std::unexpected(files::os_error_text(error));

  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t end = std::min(rel.find('/', start), rel.size());
    const std::string_view component = rel.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (auto named = check_component_name(component); !named) return std::unexpected(named.error());
    resolved /= component;
    if (is_symbolic_link(resolved)) return std::unexpected("Lien refusé");
  }
  return resolved;
}

std::expected<fs::path, std::string> resoudre_dossier(const fs::path& root, std::string_view chemin,
                                                      bool poste) {
  if (!poste) return validate_path(root, chemin);
  return resolve_anywhere(root, chemin);
}

bool ouvrable(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = text::lowercase(path.substr(dot + 1));
  return std::ranges::find(kOpenableExtensions, extension) != kOpenableExtensions.end();
}

}  // namespace policy
