#include "policy/argument_checks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <regex>

#include "platform/text.h"
#include "platform/url.h"
#include "policy/paths.h"

namespace policy {
namespace {

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}
bool is_lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || is_ascii_digit(c);
}

// Whether every byte is an ASCII alphanumeric or one of `extra`.
bool alnum_or(std::string_view s, std::string_view extra) {
  return std::ranges::all_of(
      s, [extra](char c) { return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool length_within(std::string_view s, std::size_t low, std::size_t high) {
  return s.size() >= low && s.size() <= high;
}

// The member `key` when the arguments are an object holding it.
const json* member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

const std::string* string_member(const json& args, const char* key) {
  const json* value = member(args, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> endings) {
  return std::ranges::any_of(endings, [s](std::string_view e) { return s.ends_with(e); });
}

bool pinned_version(const std::string* version) {
  return version != nullptr && length_within(*version, 1, 41) && is_ascii_digit(version->front()) &&
         alnum_or(*version, ".+-");
}

// npx takes a range as readily as a version, so only a complete semantic version says what runs:
// MAJOR.MINOR.PATCH without leading zeros, an optional pre-release whose numeric identifiers have
// none either, and an optional build part.
bool complete_version(const std::string& version) {
  static const std::regex kSemVer(R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*))"
                                  R"((-(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))"
                                  R"((\.(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*))*)?)"
                                  R"((\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(version, kSemVer);
}

bool npm_name_part(std::string_view part) {
  return length_within(part, 1, 101) && is_lower_or_digit(part.front()) &&
         std::ranges::all_of(part, [](char c) {
           return is_lower_or_digit(c) ||
                  std::string_view("-._~").find(c) != std::string_view::npos;
         });
}

// One part, or "@scope/name" split at the first '/'.
bool npm_name(std::string_view name) {
  if (!name.starts_with('@')) return npm_name_part(name);
  const std::string_view scoped = name.substr(1);
  const std::size_t slash = scoped.find('/');
  if (slash == std::string_view::npos) return false;
  return npm_name_part(scoped.substr(0, slash)) && npm_name_part(scoped.substr(slash + 1));
}

bool pypi_name(std::string_view name) {
  return length_within(name, 1, 101) && is_ascii_alnum(name.front()) && alnum_or(name, "._-");
}

constexpr std::array<std::string_view, 4> kPrivatePrefixes = {"127.", "10.", "192.168.",
                                                              "169.254."};

// Networks refused in every spelling of an IPv4 address: "this" network 0.0.0.0/8 and those of
// the prefixes; 172.16.0.0/12 is not among them.
struct Network {
  std::uint32_t base;
  std::uint32_t mask;
};
constexpr std::array<Network, 5> kRefusedNetworks = {{{0x00000000, 0xFF000000},
                                                      {0x0A000000, 0xFF000000},
                                                      {0x7F000000, 0xFF000000},
                                                      {0xA9FE0000, 0xFFFF0000},
                                                      {0xC0A80000, 0xFFFF0000}}};

// Hosts such as "2130706433", "0x7f000001" or "127.1" name a refused address too: ssh's resolver
// reads them as inet_aton does, like the URL host parser.
bool private_host(std::string_view host) {
  const std::string lower = text::lowercase(host);
  if (lower == "localhost" || std::ranges::any_of(kPrivatePrefixes, [&lower](auto prefix) {
        return lower.starts_with(prefix);
      })) {
    return true;
  }
  const auto address = url::ipv4_address(lower);
  return address && std::ranges::any_of(kRefusedNetworks, [&address](const Network& n) {
           return (*address & n.mask) == n.base;
         });
}

bool remote_dir(std::string_view dir) {
  return !dir.empty() && dir.front() == '/' && dir.find("..") == std::string_view::npos &&
         dir.size() <= 512 && alnum_or(dir, "-./_");
}

// "Macro" or "Module.Macro", each part an identifier of 1 to 64 bytes.
bool macro_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  const auto identifier = [](std::string_view part) {
    return length_within(part, 1, 64) && is_ascii_letter(part.front()) && alnum_or(part, "_");
  };
  if (dot == std::string_view::npos) return identifier(name);
  return identifier(name.substr(0, dot)) && identifier(name.substr(dot + 1));
}

bool plain_argument(const json& value) {
  if (value.is_boolean() || value.is_number()) return true;
  return value.is_string() && text::scalar_count(value.get_ref<const std::string&>()) <= 2000;
}

}  // namespace

std::expected<std::string, std::string> commande_mcp_local(const json& args) {
  const std::string* version = string_member(args, "version");
  const std::string* lanceur = string_member(args, "lanceur");
  const bool npx = lanceur != nullptr && *lanceur == "npx";
  const bool uvx = lanceur != nullptr && *lanceur == "uvx";
  if (!pinned_version(version) || (npx && !complete_version(*version))) {
    return std::unexpected("Version épinglée requise (ex. 1.2.3) : jamais « latest »");
  }
  if (!npx && !uvx) return std::unexpected("Lanceur : npx ou uvx");

  const std::string* found = string_member(args, "paquet");
  const std::string paquet = found != nullptr ? *found : std::string();
  if (npx) {
    if (!npm_name(paquet)) return std::unexpected("Nom de paquet npm invalide");
    return "npx -y " + paquet + "@" + *version;
  }
  if (!pypi_name(paquet)) return std::unexpected("Nom de paquet PyPI invalide");
  return "uvx " + paquet + "==" + *version;
}

std::expected<void, std::string> validate_deploiement(const Deploiement& target) {
  if (!length_within(target.host, 1, 253) || !alnum_or(target.host, ".-")) {
    return std::unexpected("Hôte de déploiement invalide");
  }
  if (private_host(target.host)) return std::unexpected("Hôte local ou privé refusé");
  if (target.port == 0) return std::unexpected("Port SSH invalide");
  if (!length_within(target.user, 1, 64) || !alnum_or(target.user, "._-")) {
    return std::unexpected("Utilisateur SSH invalide");
  }
  if (!length_within(target.keyPath, 1, 1024) || target.keyPath.find('\0') != std::string::npos) {
    return std::unexpected("Chemin de clé invalide");
  }
  if (!remote_dir(target.remoteDir)) return std::unexpected("Dossier distant invalide");
  if (!target.domain.empty() && (target.domain.size() > 253 || !alnum_or(target.domain, ".-"))) {
    return std::unexpected("Domaine invalide");
  }
  return {};
}

std::expected<void, std::string> valider_macro(const std::filesystem::path& root,
                                               const json& args) {
  const std::string* source = string_member(args, "path");
  if (source == nullptr) return std::unexpected("Classeur source requis");
  const std::string* copy = string_member(args, "output");
  if (copy == nullptr) return std::unexpected("Copie de sortie .xlsm requise");
  const std::string source_lower = text::lowercase(*source);
  const std::string copy_lower = text::lowercase(*copy);
  if (!ends_with_any(source_lower, {".xlsx", ".xlsm", ".xlsb", ".xls"})) {
    return std::unexpected("Classeur source .xlsx, .xlsm, .xlsb ou .xls requis");
  }
  if (!copy_lower.ends_with(".xlsm")) {
    return std::unexpected("La sortie doit être un nouveau classeur .xlsm");
  }
  if (source_lower == copy_lower) {
    return std::unexpected("Une copie distincte est requise : la source n'est jamais modifiée");
  }
  if (auto under = validate_path(root, *source); !under) return std::unexpected(under.error());
  if (auto under = validate_path(root, *copy); !under) return std::unexpected(under.error());

  const std::string* macro = string_member(args, "macro");
  if (macro == nullptr) return std::unexpected("Nom de la macro requis");
  if (!macro_name(*macro)) {
    return std::unexpected("Nom de macro invalide : « Macro » ou « Module.Macro »");
  }

  if (const json* module = member(args, "module"); module == nullptr) {
    if (source_lower.ends_with(".xlsx")) {
      return std::unexpected(
          "Un .xlsx ne contient aucune macro : fournir le module .bas à importer dans la copie");
    }
  } else if (!module->is_string() || text::trim(module->get_ref<const std::string&>()).empty() ||
             module->get_ref<const std::string&>().size() > 200000) {
    return std::unexpected("module : code .bas non vide, 200 000 octets au plus");
  }

  const json* arguments = member(args, "arguments");
  if (arguments == nullptr) return {};
  if (!arguments->is_array()) return std::unexpected("arguments : liste attendue");
  if (arguments->size() > 10) return std::unexpected("arguments : 10 valeurs au plus");
  if (!std::ranges::all_of(*arguments, plain_argument)) {
    return std::unexpected("Arguments acceptés : texte (≤ 2000), nombre ou booléen");
  }
  return {};
}

}  // namespace policy
