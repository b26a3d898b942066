#include "execution/journal_en_attente.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"
#include "policy/sauvegardes.h"

namespace {

constexpr std::size_t kPreviewEntries = 30;

// A whole file parsed as one JSON value; none when it cannot be read, is not UTF-8 or does not
// parse, which is also how a journal caught half written by the worker reads.
std::optional<json> read_json(const std::filesystem::path& path) {
  auto bytes = files::read_all(path);
  if (!bytes || !text::valid_utf8(*bytes)) return std::nullopt;
  auto parsed = jsonio::parse_lenient(*bytes);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

json key_or_null(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

json preview(const json& entry) {
  return {{"from", key_or_null(entry, "from")},
          {"op", key_or_null(entry, "op")},
          {"path", key_or_null(entry, "path")},
          {"to", key_or_null(entry, "to")}};
}

bool owned_by_current_account(State& state, const json& meta) {
  auto user_id = state.user_id->lock();
  auto historique = state.compte_historique->lock();
  return account_policy::owns_journal(meta, *user_id, *historique);
}

}  // namespace

ResumeJournal ResumeJournal::from_entries(std::string mission, const json& entrees,
                                          const json& meta) {
  ResumeJournal out{.mission = std::move(mission), .dossier = key_or_null(meta, "root")};
  for (const json& entry : entrees) {
    ++out.total;
    const json op = key_or_null(entry, "op");
    if (!op.is_string()) continue;
    const auto& kind = op.get_ref<const std::string&>();
    if (kind == "creation" || kind == "mkdir" || kind == "copy") ++out.creations;
    if (kind == "move") ++out.deplacements;
    if (kind == "modification") ++out.modifications;
    if (kind == "delete") ++out.suppressions;
  }
  for (auto it = entrees.rbegin(); it != entrees.rend() && out.apercu.size() < kPreviewEntries;
       ++it) {
    out.apercu.push_back(preview(*it));
  }
  return out;
}

json ResumeJournal::to_json() const {
  return {{"apercu", apercu},
          {"creations", creations},
          {"deplacements", deplacements},
          {"dossier", dossier},
          {"mission", mission},
          {"modifications", modifications},
          {"suppressions", suppressions},
          {"total", total}};
}

std::expected<json, std::string> journal_en_attente_inner(app::App& app, State& state) {
  const std::optional<std::string> live =
      state.grant->with([](const auto& grant) -> std::optional<std::string> {
        if (!grant) return std::nullopt;
        return grant->mission;
      });
  auto root = sauvegardes(app);
  if (!root) return std::unexpected(root.error());

  std::error_code error;
  std::filesystem::directory_iterator listing(*root, error);
  if (error) return std::unexpected(files::os_error_text(error));

  json missions = json::array();
  for (; listing != std::filesystem::directory_iterator(); listing.increment(error)) {
    const std::filesystem::path& folder = listing->path();
    std::string name = text::lossy(folder.filename().native());
    if (live && name == *live) continue;

    const auto journal = read_json(folder / "journal.json");
    if (!journal || !journal->is_object()) continue;
    const auto entrees = journal->find("entrees");
    if (entrees == journal->end() || !entrees->is_array() || entrees->empty()) continue;

    const json meta = read_json(folder / "meta.json").value_or(json::object());
    if (!owned_by_current_account(state, meta)) continue;
    missions.push_back(ResumeJournal::from_entries(std::move(name), *entrees, meta).to_json());
  }
  return json{{"missions", std::move(missions)}};
}
