// One mission through the headless core: the grant made from an approved request, file and
// document actions carried out by the real worker, the pending journal listed for the account,
// then undone.

#include <gtest/gtest.h>

#include "execution/dispatcher.h"
#include "execution/journal_en_attente.h"
#include "execution/journal_finaliser.h"
#include "execution/worker_resources.h"
#include "platform/files.h"
#include "policy/grant.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class Mission : public ::testing::Test {
 protected:
  Mission() : app(folder.path()), state(State::create("https://ide.example")) {
    app.set_resources(worker_test::real_resources(folder / "resources"));
    fs::create_directories(projet);
    state.connecte->set(true);
    state.user_id->set("compte-1");
    state.dossier->set(projet);
  }

  std::expected<json, std::string> act(const std::string& action, json args) {
    const std::string mission = state.grant->get()->mission;
    return execute_inner(app, state, policy::Operation{mission, action, std::move(args)});
  }

  TempDir folder;
  ScriptedApp app;
  State state;
  fs::path projet = folder / "projet";
};

TEST_F(Mission, ActionsAreJournalledListedAndUndone) {
  ASSERT_TRUE(files::write_atomic(projet / "notes.txt", "avant\n"));
  GrantRequest request;
  request.files = true;
  const auto made = grant_inner(app, state, request);
  ASSERT_TRUE(made) << made.error();
  const auto grant = state.grant->get();
  ASSERT_TRUE(grant);
  EXPECT_EQ(
      files::read_all(grant->sauvegardes / "meta.json").value().find("\"accountId\":\"compte-1\""),
      1u);

  const auto written =
      act("files.write", {{"path", "notes.txt"}, {"content", "après\n"}, {"encoding", "utf8"}});
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(act("files.mkdir", {{"path", "sous"}}));
  const auto listed = act("files.list", {{"path", "."}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->dump().find("sous"), std::string::npos) << listed->dump();
  EXPECT_EQ(files::read_all(projet / "notes.txt").value(), "après\n");

  // The live mission is not offered for keeping or undoing; once stopped, it is.
  const auto live = journal_en_attente_inner(app, state);
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->dump().find(grant->mission), std::string::npos) << live->dump();
  state.grant->set(std::nullopt);
  state.worker->exchange(nullptr);
  const auto pending = journal_en_attente_inner(app, state);
  ASSERT_TRUE(pending) << pending.error();
  const std::string summary = pending->dump();
  EXPECT_NE(summary.find(grant->mission), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"modifications\":1"), std::string::npos) << summary;

  const auto undone = journal_finaliser_inner(app, state, grant->mission, false);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(files::read_all(projet / "notes.txt").value(), "avant\n");
  EXPECT_FALSE(fs::exists(projet / "sous"));
  const auto after = journal_en_attente_inner(app, state);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->dump().find(grant->mission), std::string::npos) << after->dump();
}

TEST_F(Mission, DocumentActionsOnTheOfficeEngineAreJournalledAndUndone) {
  GrantRequest request;
  request.documents = true;
  const auto made = grant_inner(app, state, request);
  ASSERT_TRUE(made) << made.error();
  const auto grant = state.grant->get();
  ASSERT_TRUE(grant);

  const json rows = json::parse(R"j([["Poste", "Montant"], ["Loyer", 900], ["Repas", 250],
                                     ["Total", "=SUM(B2:B3)"]])j");
  const auto created = act("document.excel", {{"path", "budget.xlsx"},
                                              {"sheets", {{{"name", "Budget"}, {"rows", rows}}}}});
  ASSERT_TRUE(created) << created.error();
  const std::string source = files::read_all(projet / "budget.xlsx").value();

  const auto recalculated =
      act("document.excel_recalculer", {{"path", "budget.xlsx"}, {"output", "calcul.xlsx"}});
  ASSERT_TRUE(recalculated) << recalculated.error();
  EXPECT_EQ(recalculated->at("result").at("formulas"), 1) << recalculated->dump();
  const auto total = act("document.excel_range", {{"path", "calcul.xlsx"}, {"range", "B4"}});
  ASSERT_TRUE(total) << total.error();
  EXPECT_EQ(total->at("result").at("rows"), json::parse("[[1150]]")) << total->dump();
  EXPECT_EQ(files::read_all(projet / "budget.xlsx").value(), source);

  // The gate compares texts: the worker itself refuses a copy that is the source.
  const auto same =
      act("document.excel_patch", {{"path", "budget.xlsx"},
                                   {"output", "./budget.xlsx"},
                                   {"overwrite", true},
                                   {"edits", json::parse(R"([{"cell": "A1", "value": 1}])")}});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().rfind("La copie désigne le fichier source lui-même", 0), 0u)
      << same.error();

  state.grant->set(std::nullopt);
  state.worker->exchange(nullptr);
  const auto undone = journal_finaliser_inner(app, state, grant->mission, false);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(fs::is_empty(projet));
}

}  // namespace
