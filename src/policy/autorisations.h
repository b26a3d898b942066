#pragma once

// The remembered authorisations: per IDE account, the folders the user has authorised on this
// computer with the capabilities, perimeter and web origins approved for each. Nothing is kept
// in memory: every reader reads the account's file again and every change writes a whole file.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "policy/records.h"

namespace autorisations {

// One remembered folder. The fields are in the order of the keys in the file.
struct Autorisation {
  std::filesystem::path racine;  // the folder as it was chosen
  std::string label;             // `libelle` of the folder when it was authorised
  bool files = false;
  bool documents = false;
  bool browser = false;
  bool browser_mcp = false;
  std::vector<std::string> origins = {};  // as the IDE sent them, not normalised
  bool terminal = false;
  bool terminal_auto = false;
  policy::Perimetre perimetre = policy::Perimetre::Dossier;

  friend bool operator==(const Autorisation&, const Autorisation&) = default;
};

// The content of one account's file; the list is most recent first.
struct Fichier {
  std::uint32_t version = 1;
  std::vector<Autorisation> autorisations;

  // Pretty-printed JSON, keys in declared order, no final line break. A `racine` that is not
  // valid UTF-8 cannot be written: "path contains invalid UTF-8 characters".
  std::expected<std::string, std::string> encode() const;

  // Strict typed reading of the whole text: a repeated key, a missing required key, a value of
  // the wrong type or an unknown perimeter refuses it; keys of other names are ignored; both
  // records may also be given in positional form (an array of the values in declared order).
  static std::expected<Fichier, std::string> decode(std::string_view bytes);
};

// The capabilities a request asks for, as `couvre` and `texte_confirmation` look at them.
struct Demande {
  bool files = false;
  bool documents = false;
  bool browser = false;
  bool browser_mcp = false;
  bool terminal = false;
  bool terminal_auto = false;
  policy::Perimetre perimetre = policy::Perimetre::Dossier;

  // The seven capabilities of any record that carries them: a request, a grant, a remembered
  // folder.
  template <class Record>
  static Demande of(const Record& record) {
    return Demande{
        .files = record.files,
        .documents = record.documents,
        .browser = record.browser,
        .browser_mcp = record.browser_mcp,
        .terminal = record.terminal,
        .terminal_auto = record.terminal_auto,
        .perimetre = record.perimetre,
    };
  }
  static Demande from_request(const GrantRequest& request) { return of(request); }

  friend bool operator==(const Demande&, const Demande&) = default;
};

// Whether two folders are the same path, compared component by component: repeated separators,
// a "." after the first component and a trailing separator make no difference; letter case
// does, and symbolic links are not resolved.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// The account's file: the user id in URL-safe Base64 without padding, then ".json".
std::filesystem::path chemin(const std::filesystem::path& dossier, std::string_view user_id);

// The account's remembered folders, in file order, at most 20: those whose folder no longer
// exists are left out. Never fails: an empty user id or a missing, unreadable or damaged file
// reads as the empty list.
std::vector<Autorisation> lire(const std::filesystem::path& dossier, std::string_view user_id);

// Replaces the account's file with the list as given (version 1), atomically, creating the
// folder with its parents. Fails with "Compte inconnu" for an empty user id, the encoding error
// (leaving the file untouched), or the system's error text.
std::expected<void, std::string> ecrire(const std::filesystem::path& dossier,
                                        std::string_view user_id,
                                        std::span<const Autorisation> liste);

// Whether one entry for the same folder already grants every requested flag, the whole-computer
// perimeter when it is requested, and every requested origin (exact texts).
bool couvre(std::span<const Autorisation> liste, const std::filesystem::path& dossier,
            const Demande& demande, std::span<const std::string> origins);

// Merges a new approval: into the entry for the same folder, which keeps its place and folder
// and gains the flags, the whole-computer perimeter, the missing origins and the new label;
// otherwise the new entry goes to the front and the list is cut to 20.
void fusionner(std::vector<Autorisation>& liste, Autorisation nouvelle);

// The folder's own name, or the whole path when it has none ("/", a path ending in ".."), with
// invalid UTF-8 replaced by U+FFFD.
std::string libelle(const std::filesystem::path& dossier);

// The consent question shown before a folder is authorised.
std::string texte_confirmation(std::string_view email, const std::filesystem::path& dossier,
                               const Demande& demande, std::span<const std::string> origins);

}  // namespace autorisations
