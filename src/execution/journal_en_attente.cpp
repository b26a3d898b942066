#include "execution/journal_en_attente.h"

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// What a mission folder yields: nothing unless its journal reads as an object whose "entrees" is a
// non-empty array; a `meta.json` that cannot be read counts as an empty object.
std::optional<PendingFolder> read_folder(const std::filesystem::path& folder,
                                         const std::string& name) {
  const auto journal = read_json(folder / kJournalFile);
  if (!journal || !journal->is_object()) return std::nullopt;
  const auto entrees = journal->find("entrees");
  if (entrees == journal->end() || !entrees->is_array() || entrees->empty()) return std::nullopt;
  json meta = read_json(folder / kMetaFile).value_or(json::object());
  std::string resume = jsonio::compact(ResumeJournal::from_entries(name, *entrees, meta).to_json());
  return PendingFolder{.meta = std::move(meta), .resume = std::move(resume)};
}

// The pending folders of the current account in listing order, the live mission's left out.
std::expected<std::vector<const PendingFolder*>, std::string> owned_pending(
    app::App& app, State& state, JournalFolders& folders) {
  const std::optional<std::string> live =
      state.grant->with([](const auto& grant) -> std::optional<std::string> {
        if (!grant) return std::nullopt;
        return grant->mission;
      });
  auto root = sauvegardes(app);
  if (!root) return std::unexpected(root.error());
  const auto listed = folders.scan(*root, read_folder, live);
  if (!listed) return std::unexpected(listed.error());

  std::string user_id;
  bool historique = false;
  {
    auto account = state.user_id->lock();
    historique = state.compte_historique->get();
    user_id = *account;
  }
  std::vector<const PendingFolder*> out;
  for (const auto& [name, pending] : *listed) {
    if (pending == nullptr) continue;
    if (account_policy::owns_journal(pending->meta, user_id, historique)) out.push_back(pending);
  }
  return out;
}

// The memory of the link loop, the one caller in the application. It is never destroyed, since
// the loop's detached thread may still use it while the process exits.
template <typename F>
auto with_shared_folders(F&& use) {
  static auto* const mutex = new std::mutex();
  static auto* const folders = new JournalFolders();
  std::lock_guard lock(*mutex);
  return use(*folders);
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

std::expected<json, std::string> journal_en_attente_inner(app::App& app, State& state,
                                                          JournalFolders& folders) {
  const auto owned = owned_pending(app, state, folders);
  if (!owned) return std::unexpected(owned.error());
  json missions = json::array();
  for (const PendingFolder* pending : *owned)
    missions.push_back(jsonio::parse_lenient(pending->resume).value_or(json()));
  return json{{"missions", std::move(missions)}};
}

std::expected<json, std::string> journal_en_attente_inner(app::App& app, State& state) {
  return with_shared_folders(
      [&](JournalFolders& folders) { return journal_en_attente_inner(app, state, folders); });
}

namespace {

std::expected<void, std::string> write_compact(app::App& app, State& state, JournalFolders& folders,
                                               std::string& out) {
  const auto owned = owned_pending(app, state, folders);
  if (!owned) return std::unexpected(owned.error());
  std::size_t size = 2;
  for (const PendingFolder* pending : *owned)
    size += pending->resume.size() + 1;
  out.clear();
  out.reserve(size);
  out.push_back('[');
  for (const PendingFolder* pending : *owned) {
    if (out.size() > 1) out.push_back(',');
    out += pending->resume;
  }
  out.push_back(']');
  return {};
}

}  // namespace

std::expected<std::string, std::string> journaux_en_attente_compact(app::App& app, State& state,
                                                                    JournalFolders& folders) {
  std::string out;
  if (auto written = write_compact(app, state, folders, out); !written) {
    return std::unexpected(written.error());
  }
  return out;
}

std::expected<std::string, std::string> journaux_en_attente_compact(app::App& app, State& state) {
  return with_shared_folders(
      [&](JournalFolders& folders) { return journaux_en_attente_compact(app, state, folders); });
}

std::expected<void, std::string> journaux_en_attente_compact(app::App& app, State& state,
                                                             std::string& out) {
  return with_shared_folders(
      [&](JournalFolders& folders) { return write_compact(app, state, folders, out); });
}
