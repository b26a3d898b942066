#include "execution/journal_finaliser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <map>

#include "execution/dispatcher.h"
#include "execution/worker_resources.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "policy/sauvegardes.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Everything under a folder that an undo must put back: each item's kind, mode and, for files,
// content and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    std::string description = std::to_string(info.st_mode);
    if (entry.is_regular_file()) {
      description += "|" + files::read_all(entry.path()).value_or("?") + "|" +
                     std::to_string(info.st_mtim.tv_sec) + "." +
                     std::to_string(info.st_mtim.tv_nsec / 1000);
    }
    items[fs::relative(entry.path(), root).string()] = description;
  }
  return items;
}

class JournalFinaliser : public ::testing::Test {
 protected:
  JournalFinaliser() : app(folder / "app"), state(State::create("https://ide.example")) {
    app.set_resources(worker_test::real_resources(folder / "resources"));
    state.user_id->set("compte-1");
    fs::create_directories(racine / "docs");
    std::ofstream(racine / "docs" / "a.txt") << "premier";
    std::ofstream(racine / "b.txt") << "deuxième";
    fs::permissions(racine / "b.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::ofstream(racine / "c.txt") << "troisième";
    dossier = write_mission(mission, "compte-1");
  }

  // A mission folder with its `meta.json`, as grant creation leaves it.
  fs::path write_mission(const std::string& id, const std::string& account) {
    const fs::path path = sauvegardes(app).value() / id;
    fs::create_directories(path);
    const MetaMission meta{
        .accountId = account, .at = 1, .mission = id, .perimetre = {}, .root = racine};
    std::ofstream(path / "meta.json") << meta.encode().value();
    return path;
  }

  // The mission's changes, made through the dispatcher and the real worker; the mission then
  // ends.
  void change_everything() {
    GrantRequest request;
    request.files = true;
    state.grant->set(policy::Grant::from_request(request, mission, racine, dossier, {},
                                                 std::chrono::steady_clock::now() + 1h));
    const auto act = [&](const std::string& action, json args) {
      const auto outcome = execute_inner(app, state, {mission, action, std::move(args)});
      ASSERT_TRUE(outcome) << action << ": " << outcome.error();
    };
    act("files.write", {{"path", "docs/a.txt"}, {"content", "modifié"}});
    act("files.write", {{"path", "neuf/n.txt"}, {"content", "nouveau"}});
    act("files.move", {{"from", "b.txt"}, {"to", "docs/b.txt"}});
    act("files.copy", {{"from", "docs"}, {"to", "copie"}});
    act("files.mkdir", {{"path", "vide/sous"}});
    app.answer_yes_no(true);
    act("files.delete", {{"path", "c.txt"}});
    state.grant->set(std::nullopt);
    state.worker->set(nullptr);
  }

  json journal() {
    return jsonio::parse(files::read_all(dossier / "journal.json").value_or("null")).value();
  }

  std::expected<json, std::string> finalise(const std::string& id, bool garder) {
    return journal_finaliser_inner(app, state, id, garder);
  }

  TempDir folder;
  fs::path racine = folder / "racine";
  ScriptedApp app;
  State state;
  std::string mission = uuid::new_v4();
  fs::path dossier;
};

TEST_F(JournalFinaliser, UndoPutsTheFolderBackByteForByte) {
  const auto before = snapshot(racine);
  change_everything();
  ASSERT_NE(snapshot(racine), before);
  EXPECT_EQ(journal()["entrees"].size(), 8u);

  const auto undone = finalise(mission, false);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ((*undone)["conflictCount"], 0);
  EXPECT_EQ(snapshot(racine), before);
  EXPECT_EQ(journal(), json({{"entrees", json::array()}}));
}

TEST_F(JournalFinaliser, KeepLeavesTheChangesAndAnEmptyJournal) {
  change_everything();
  const auto after = snapshot(racine);
  const auto kept = finalise(mission, true);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["kept"], 8);
  EXPECT_EQ(snapshot(racine), after);
  EXPECT_EQ(journal(), json({{"entrees", json::array()}}));
  EXPECT_FALSE(fs::exists(dossier / "copies"));
}

TEST_F(JournalFinaliser, Refusals) {
  const std::string stranger = uuid::new_v4();
  write_mission(stranger, "compte-2");
  const std::string no_root = uuid::new_v4();
  fs::create_directories(dossier.parent_path() / no_root);
  std::ofstream(dossier.parent_path() / no_root / "meta.json") << R"({"accountId":"compte-1"})";
  const std::string broken = uuid::new_v4();
  fs::create_directories(dossier.parent_path() / broken);
  std::ofstream(dossier.parent_path() / broken / "meta.json") << "{";

  const std::pair<std::string, std::string> cases[] = {
      {"../" + mission, "Mission inconnue"},
      {"", "Mission inconnue"},
      {uuid::new_v4(), "Mission inconnue"},
      {stranger, "Journal appartenant a un autre compte"},
      {no_root, "Dossier de la mission inconnu"},
      {broken, jsonio::parse_lenient("{").error()},
  };
  for (const auto& [id, error] : cases) {
    EXPECT_EQ(worker_test::error_of(finalise(id, true)), error) << id;
    EXPECT_EQ(worker_test::error_of(finalise(id, false)), error) << id;
  }

  state.session_mission->set("session-1");
  EXPECT_EQ(worker_test::error_of(finalise(mission, true)),
            "Arrêter la mission en cours avant de confirmer");
}

TEST_F(JournalFinaliser, UndoNeedsTheFolderButKeepDoesNot) {
  change_everything();
  fs::remove_all(racine);
  EXPECT_EQ(worker_test::error_of(finalise(mission, false)),
            "Le dossier de la mission n'existe plus : restauration impossible, les copies sont "
            "conservées");
  EXPECT_EQ(journal()["entrees"].size(), 8u);
  EXPECT_TRUE(finalise(mission, true));
}

TEST_F(JournalFinaliser, AMetaFileWithoutAccountBelongsToTheBuiltInAccount) {
  std::ofstream(dossier / "meta.json") << json({{"root", racine.string()}}).dump();
  EXPECT_EQ(worker_test::error_of(finalise(mission, true)),
            "Journal appartenant a un autre compte");
  state.compte_historique->set(true);
  EXPECT_TRUE(finalise(mission, true));
}

TEST_F(JournalFinaliser, RepliesOfTheRun) {
  const std::pair<std::string, std::expected<json, std::string>> cases[] = {
      {"", std::unexpected(jsonio::parse_lenient("").error())},
      {R"({\"ok\":false})", std::unexpected("Échec")},
      {R"({\"ok\":false,\"error\":\"Journal illisible\"})", std::unexpected("Journal illisible")},
      {R"({\"ok\":true})", json(nullptr)},
      {R"({\"ok\":true,\"result\":{\"kept\":0}})", json{{"kept", 0}}},
      {R"([true])", std::unexpected("Échec")},
  };
  int index = 0;
  for (const auto& [reply, expected] : cases) {
    app.set_resources(worker_test::fake_resources(folder / ("fake" + std::to_string(index++)),
                                                  worker_test::answering_once(reply)));
    EXPECT_EQ(finalise(mission, true), expected) << reply;
  }
}

TEST_F(JournalFinaliser, ARunThatNeverAnswersIsBounded) {
  app.set_resources(worker_test::fake_resources(folder / "silent", worker_test::kSilentWorker));
  EXPECT_EQ(worker_test::error_of(journal_finaliser_inner(app, state, mission, false, 1s)),
            "Le pilote du compagnon n'a pas répondu dans le délai de 1 s : l'opération est "
            "interrompue, les copies sont conservées.");
}

}  // namespace
