#include "policy/autorisations.h"

#include <algorithm>
#include <array>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/text.h"
#include "policy/folder_name.h"

namespace autorisations {
namespace {

constexpr std::size_t kMaxEntries = 20;

constexpr std::array<std::string_view, 2> kFileFields = {"version", "autorisations"};
constexpr std::array<std::string_view, 10> kEntryFields = {
    "racine",      "label",   "files",    "documents",     "browser",
    "browser_mcp", "origins", "terminal", "terminal_auto", "perimetre"};
constexpr std::size_t kEntryRequired = 5;

// The path's components: "/" for the root, then the names between separators. Empty names and
// "." are dropped, except a "." that opens a relative path, which still tells "./a" from "a".
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  if (path.starts_with('/')) {
    out.emplace_back("/");
    start = 1;
  }
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(start, end - start);
    const bool opening_dot = name == "." && start == 0;
    if (!name.empty() && (name != "." || opening_dot)) out.push_back(name);
    start = end + 1;
  }
  return out;
}

std::expected<void, std::string> read_flag(const json* value, bool& flag) {
  if (value == nullptr) return {};
  auto read = jsonio::boolean(*value);
  if (!read) return std::unexpected(read.error());
  flag = *read;
  return {};
}

std::expected<std::vector<std::string>, std::string> read_origins(const json& value) {
  if (!value.is_array()) {
    return std::unexpected("invalid type: " + jsonio::type_name(value) + ", expected an array");
  }
  std::vector<std::string> out;
  for (const auto& element : value) {
    auto origin = jsonio::string(element);
    if (!origin) return std::unexpected(origin.error());
    out.push_back(std::move(*origin));
  }
  return out;
}

std::expected<Autorisation, std::string> read_entry(const json& value) {
  const auto fields = jsonio::record_fields(
      value,
      {.fields = kEntryFields, .required = kEntryRequired, .unknown = jsonio::UnknownKeys::ignore});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;

  Autorisation entry;
  auto racine = jsonio::string(*f[0]);
  if (!racine) return std::unexpected(racine.error());
  entry.racine = std::move(*racine);
  auto label = jsonio::string(*f[1]);
  if (!label) return std::unexpected(label.error());
  entry.label = std::move(*label);
  const std::pair<std::size_t, bool*> flags[] = {
      {2, &entry.files},       {3, &entry.documents}, {4, &entry.browser},
      {5, &entry.browser_mcp}, {7, &entry.terminal},  {8, &entry.terminal_auto},
  };
  for (const auto& [index, flag] : flags) {
    if (auto read = read_flag(f[index], *flag); !read) return std::unexpected(read.error());
  }
  if (f[6] != nullptr) {
    auto origins = read_origins(*f[6]);
    if (!origins) return std::unexpected(origins.error());
    entry.origins = std::move(*origins);
  }
  if (f[9] != nullptr) {
    auto perimetre = policy::perimetre_from_json(*f[9]);
    if (!perimetre) return std::unexpected(perimetre.error());
    entry.perimetre = *perimetre;
  }
  return entry;
}

ordered_json entry_to_json(const Autorisation& entry) {
  ordered_json out = ordered_json::object();
  out["racine"] = entry.racine.native();
  out["label"] = entry.label;
  out["files"] = entry.files;
  out["documents"] = entry.documents;
  out["browser"] = entry.browser;
  out["browser_mcp"] = entry.browser_mcp;
  out["origins"] = entry.origins;
  out["terminal"] = entry.terminal;
  out["terminal_auto"] = entry.terminal_auto;
  out["perimetre"] = policy::perimetre_to_json(entry.perimetre).get<std::string>();
  return out;
}

bool contains(std::span<const std::string> texts, const std::string& wanted) {
  return std::ranges::find(texts, wanted) != texts.end();
}

std::string joined(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> Fichier::encode() const {
  ordered_json out = ordered_json::object();
  out["version"] = version;
  out["autorisations"] = ordered_json::array();
  for (const auto& entry : autorisations) {
    if (!text::valid_utf8(entry.racine.native())) {
      return std::unexpected("path contains invalid UTF-8 characters");
    }
    out["autorisations"].push_back(entry_to_json(entry));
  }
  return jsonio::pretty(out);
}

std::expected<Fichier, std::string> Fichier::decode(std::string_view bytes) {
  const auto value = jsonio::parse(bytes);
  if (!value) return std::unexpected(value.error());
  const auto fields = jsonio::record_fields(*value, {.fields = kFileFields,
                                                     .required = kFileFields.size(),
                                                     .unknown = jsonio::UnknownKeys::ignore});
  if (!fields) return std::unexpected(fields.error());
  const auto& f = *fields;

  Fichier out;
  const auto version = jsonio::integer<std::uint32_t>(*f[0]);
  if (!version) return std::unexpected(version.error());
  out.version = *version;
  if (!f[1]->is_array()) {
    return std::unexpected("invalid type: " + jsonio::type_name(*f[1]) + ", expected an array");
  }
  for (const auto& element : *f[1]) {
    auto entry = read_entry(element);
    if (!entry) return std::unexpected(entry.error());
    out.autorisations.push_back(std::move(*entry));
  }
  return out;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a.native()) == components(b.native());
}

std::filesystem::path chemin(const std::filesystem::path& dossier, std::string_view user_id) {
  return dossier / (base64::encode_url(user_id) + ".json");
}

std::vector<Autorisation> lire(const std::filesystem::path& dossier, std::string_view user_id) {
  if (user_id.empty()) return {};
  const auto bytes = files::read_all(chemin(dossier, user_id));
  if (!bytes) return {};
  auto fichier = Fichier::decode(*bytes);
  if (!fichier) return {};

  std::vector<Autorisation> out;
  for (auto& entry : fichier->autorisations) {
    if (out.size() == kMaxEntries) break;
    std::error_code ignored;
    if (std::filesystem::is_directory(entry.racine, ignored)) out.push_back(std::move(entry));
  }
  return out;
}

std::expected<void, std::string> ecrire(const std::filesystem::path& dossier,
                                        std::string_view user_id,
                                        std::span<const Autorisation> liste) {
  if (user_id.empty()) return std::unexpected("Compte inconnu");
  if (auto made = files::create_folders(dossier); !made) return made;
  const Fichier fichier{.version = 1, .autorisations = {liste.begin(), liste.end()}};
  const auto bytes = fichier.encode();
  if (!bytes) return std::unexpected(bytes.error());
  return files::write_atomic(chemin(dossier, user_id), *bytes);
}

bool couvre(std::span<const Autorisation> liste, const std::filesystem::path& dossier,
            const Demande& demande, std::span<const std::string> origins) {
  const auto grants = [&](const Autorisation& entry) {
    const std::pair<bool, bool> flags[] = {
        {demande.files, entry.files},       {demande.documents, entry.documents},
        {demande.browser, entry.browser},   {demande.browser_mcp, entry.browser_mcp},
        {demande.terminal, entry.terminal}, {demande.terminal_auto, entry.terminal_auto},
    };
    for (const auto& [requested, granted] : flags) {
      if (requested && !granted) return false;
    }
    if (demande.perimetre == policy::Perimetre::Poste &&
        entry.perimetre != policy::Perimetre::Poste) {
      return false;
    }
    return std::ranges::all_of(
        origins, [&](const std::string& origin) { return contains(entry.origins, origin); });
  };
  return std::ranges::any_of(liste, [&](const Autorisation& entry) {
    return same_folder(entry.racine, dossier) && grants(entry);
  });
}

void fusionner(std::vector<Autorisation>& liste, Autorisation nouvelle) {
  const auto existing = std::ranges::find_if(
      liste, [&](const Autorisation& entry) { return same_folder(entry.racine, nouvelle.racine); });
  if (existing == liste.end()) {
    liste.insert(liste.begin(), std::move(nouvelle));
    if (liste.size() > kMaxEntries) liste.resize(kMaxEntries);
    return;
  }
  Autorisation& entry = *existing;
  entry.files = entry.files || nouvelle.files;
  entry.documents = entry.documents || nouvelle.documents;
  entry.browser = entry.browser || nouvelle.browser;
  entry.browser_mcp = entry.browser_mcp || nouvelle.browser_mcp;
  entry.terminal = entry.terminal || nouvelle.terminal;
  entry.terminal_auto = entry.terminal_auto || nouvelle.terminal_auto;
  if (nouvelle.perimetre == policy::Perimetre::Poste) entry.perimetre = policy::Perimetre::Poste;
  for (auto& origin : nouvelle.origins) {
    if (!contains(entry.origins, origin)) entry.origins.push_back(std::move(origin));
  }
  entry.label = std::move(nouvelle.label);
}

std::string libelle(const std::filesystem::path& dossier) {
  if (auto name = policy::folder_name(dossier)) return *std::move(name);
  return text::lossy(dossier.native());
}

std::string texte_confirmation(std::string_view email, const std::filesystem::path& dossier,
                               const Demande& demande, std::span<const std::string> origins) {
  const std::string label = libelle(dossier);
  const std::string affiche = text::lossy(dossier.native());
  const bool partout = demande.terminal && demande.perimetre == policy::Perimetre::Poste;
  const std::string origines = origins.empty() ? "" : " (" + joined(origins, ", ") + ")";

  std::string out = "zelto (compte " + std::string(email) + ") demande l'accès ";
  if (partout) {
    out += "à TOUT CE PC, en partant du dossier « " + label + " » (" + affiche + ") :\n";
  } else {
    out += "au dossier « " + label + " » :\n" + affiche;
  }

  std::vector<std::string> lignes;
  if (demande.files) {
    lignes.emplace_back(
        "lire et modifier les fichiers de ce dossier (une copie est gardée avant chaque "
        "modification)");
  }
  if (demande.documents) {
    lignes.emplace_back("créer et modifier des documents Word, Excel, PowerPoint et lire Access");
  }
  if (demande.browser) lignes.push_back("utiliser un navigateur Chromium séparé" + origines);
  if (demande.browser_mcp) {
    lignes.push_back("utiliser Chromium avec un profil neuf et privé via MCP" + origines +
                     " — ce profil ne contient pas vos sessions");
  }
  if (partout) {
    lignes.emplace_back(
        "travailler PARTOUT sur ce PC : disques locaux et votre profil, en partant du dossier "
        "choisi. Les zones système (/usr, /etc, /var, /boot…), les dossiers personnels des autres "
        "comptes et les dossiers d'identifiants (.ssh, profils de navigateur) restent REFUSÉS");
  }
  if (demande.terminal) {
    const std::string portee = partout ? "" : " dans ce dossier";
    const std::string mode =
        demande.terminal_auto
            ? "SANS vous demander chaque commande (les commandes destructrices, les zones "
              "système, l'élévation et la persistance restent demandées)"
            : "chaque commande vous sera montrée avant de s'exécuter";
    lignes.push_back("lancer des commandes sur ce PC" + portee +
                     " (PowerShell, Git, npm, Docker, SSH…) avec vos droits : " + mode +
                     ". Les commandes ne sont pas couvertes par « Tout annuler » et sont "
                     "journalisées");
  }
  out += "\n\n— " + joined(lignes, "\n— ");
  out +=
      "\n\nCette autorisation reste mémorisée sur ce PC jusqu'à ce que vous la retiriez (Mon "
      "compte → zelto Desktop, ou « Se déconnecter »). Chaque suppression, envoi ou paiement "
      "vous sera encore demandé.\n\nAutoriser ?";
  return out;
}

}  // namespace autorisations
