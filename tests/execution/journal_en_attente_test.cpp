#include "execution/journal_en_attente.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

json entry(const std::string& op, const std::string& path) {
  return {{"op", op}, {"path", path}, {"at", 1}};
}

json journal_of(json entrees) {
  return {{"entrees", std::move(entrees)}, {"version", 1}};
}

std::string meta_of(const std::string& account, const std::string& root) {
  return jsonio::compact(json{{"accountId", account}, {"mission", "m"}, {"root", root}});
}

// Mission folders written by the test as grant creation and the worker would leave them.
class PendingJournals : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.user_id->set("u-1");
    fs::create_directories(root());
  }

  fs::path root() const { return dir_ / "local" / "sauvegardes"; }

  void mission(const std::string& name, const std::optional<std::string>& meta,
               const std::optional<std::string>& journal) {
    fs::create_directories(root() / name);
    if (meta) {
      ASSERT_TRUE(files::write_atomic(root() / name / "meta.json", *meta));
    }
    if (journal) {
      ASSERT_TRUE(files::write_atomic(root() / name / "journal.json", *journal));
    }
  }
  void owned_mission(const std::string& name, const std::string& account, const json& journal) {
    mission(name, meta_of(account, "/projets/" + name), jsonio::compact(journal));
  }

  // The listed missions by name; the listing order is the file system's.
  std::vector<json> listed() {
    const auto result = journal_en_attente_inner(app_, state_);
    EXPECT_TRUE(result.has_value()) << result.error();
    if (!result) return {};
    EXPECT_EQ(result->size(), 1u);
    EXPECT_EQ(journaux_en_attente_compact(app_, state_).value(),
              jsonio::compact(result->at("missions")));
    // Written over a buffer that held a longer text, as the heartbeat's is kept.
    std::string kept(4096, '#');
    EXPECT_TRUE(journaux_en_attente_compact(app_, state_, kept));
    EXPECT_EQ(kept, jsonio::compact(result->at("missions")));
    std::vector<json> out(result->at("missions").begin(), result->at("missions").end());
    std::ranges::sort(out, {}, [](const json& m) { return m.at("mission").get<std::string>(); });
    return out;
  }
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const json& m : listed())
      names.push_back(m.at("mission"));
    return names;
  }

  TempDir dir_;
  ScriptedApp app_{dir_.path()};
  State state_ = State::create("https://ide.example");
};

TEST_F(PendingJournals, EmptyRoot) {
  fs::remove(root());
  EXPECT_EQ(journal_en_attente_inner(app_, state_).value(), json::parse(R"({"missions": []})"));
  EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(PendingJournals, BackupsRootFailure) {
  app_.fail_paths("no local data directory");
  EXPECT_EQ(journal_en_attente_inner(app_, state_).error(), "no local data directory");
}

TEST_F(PendingJournals, OnlyJournalsWithEntriesAreListed) {
  const json one = journal_of({entry("creation", "a.txt")});
  owned_mission("a-listed", "u-1", one);
  owned_mission("b-empty", "u-1", journal_of(json::array()));
  owned_mission("c-no-entrees", "u-1", json{{"version", 1}});
  owned_mission("d-entrees-object", "u-1", json{{"entrees", {{"op", "delete"}}}});
  owned_mission("e-array", "u-1", json::array({one}));
  mission("f-half-written", meta_of("u-1", "/p"), R"({"entrees": [{"op": "dele)");
  mission("g-not-utf8", meta_of("u-1", "/p"), "{\"entrees\": [\"\xff\"]}");
  mission("h-no-journal", meta_of("u-1", "/p"), std::nullopt);
  mission("i-journal-folder", meta_of("u-1", "/p"), std::nullopt);
  fs::create_directories(root() / "i-journal-folder" / "journal.json");
  ASSERT_TRUE(files::write_atomic(root() / "j-plain-file", jsonio::compact(one)));

  const auto missions = listed();
  ASSERT_EQ(missions.size(), 1u);
  EXPECT_EQ(missions[0].at("mission"), "a-listed");
  EXPECT_EQ(missions[0].at("total"), 1);
  EXPECT_EQ(missions[0].at("creations"), 1);
}

TEST_F(PendingJournals, OwnershipByAccount) {
  const json journal = journal_of({entry("modification", "a.txt")});
  owned_mission("mine", "u-1", journal);
  owned_mission("other-account", "u-2", journal);
  owned_mission("other-case", "U-1", journal);
  mission("no-meta", std::nullopt, jsonio::compact(journal));
  mission("broken-meta", "{\"accountId\": ", jsonio::compact(journal));
  mission("no-account-key", R"({"root": "/projets/ancien"})", jsonio::compact(journal));
  mission("null-account", R"({"accountId": null, "root": "/x"})", jsonio::compact(journal));

  EXPECT_EQ(listed_names(), std::vector<std::string>{"mine"});

  state_.compte_historique->set(true);
  const auto missions = listed();
  ASSERT_EQ(missions.size(), 4u);
  EXPECT_EQ(missions[0].at("mission"), "broken-meta");
  EXPECT_EQ(missions[0].at("dossier"), nullptr);
  EXPECT_EQ(missions[1].at("mission"), "mine");
  EXPECT_EQ(missions[1].at("dossier"), "/projets/mine");
  EXPECT_EQ(missions[2].at("mission"), "no-account-key");
  EXPECT_EQ(missions[2].at("dossier"), "/projets/ancien");
  EXPECT_EQ(missions[3].at("mission"), "no-meta");
  EXPECT_EQ(missions[3].at("dossier"), nullptr);

  state_.user_id->set("");
  EXPECT_TRUE(listed().empty());
}

TEST_F(PendingJournals, TheLiveMissionIsNeverPending) {
  const json journal = journal_of({entry("delete", "a.txt")});
  owned_mission("live", "u-1", journal);
  owned_mission("earlier", "u-1", journal);
  policy::Grant live;
  live.mission = "live";
  state_.grant->set(live);
  EXPECT_EQ(listed_names(), std::vector<std::string>{"earlier"});
  state_.grant->set(std::nullopt);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"earlier", "live"}));
}

TEST_F(PendingJournals, CountersAndPreview) {
  json entrees = json::array();
  for (const char* op : {"delete", "modification", "move", "creation", "mkdir", "copy", "Delete",
                         "rename", "copy", "delete"}) {
    entrees.push_back(entry(op, std::string(op) + ".txt"));
  }
  entrees.push_back(json{{"op", 3}});
  entrees.push_back("not an object");
  entrees.push_back(json{{"op", "move"}, {"from", "a"}, {"to", "b"}, {"size", 12}});
  owned_mission("m", "u-1", journal_of(entrees));

  const auto missions = listed();
  ASSERT_EQ(missions.size(), 1u);
  const json& m = missions[0];
  EXPECT_EQ(m.at("total"), 13);
  EXPECT_EQ(m.at("suppressions"), 2);
  EXPECT_EQ(m.at("modifications"), 1);
  EXPECT_EQ(m.at("deplacements"), 2);
  EXPECT_EQ(m.at("creations"), 4);
  const json& apercu = m.at("apercu");
  ASSERT_EQ(apercu.size(), 13u);
  EXPECT_EQ(apercu[0], json::parse(R"({"from": "a", "op": "move", "path": null, "to": "b"})"));
  EXPECT_EQ(apercu[1], json::parse(R"({"from": null, "op": null, "path": null, "to": null})"));
  EXPECT_EQ(apercu[2], json::parse(R"({"from": null, "op": 3, "path": null, "to": null})"));
  EXPECT_EQ(apercu[12],
            json::parse(R"({"from": null, "op": "delete", "path": "delete.txt", "to": null})"));
  EXPECT_EQ(m.size(), 8u);
  EXPECT_EQ(m.at("dossier"), "/projets/m");
}

TEST_F(PendingJournals, PreviewHoldsTheNewestThirty) {
  json entrees = json::array();
  for (int i = 1; i <= 45; ++i)
    entrees.push_back(entry("creation", std::to_string(i)));
  owned_mission("m", "u-1", journal_of(entrees));

  const auto missions = listed();
  ASSERT_EQ(missions.size(), 1u);
  EXPECT_EQ(missions[0].at("total"), 45);
  EXPECT_EQ(missions[0].at("creations"), 45);
  const json& apercu = missions[0].at("apercu");
  ASSERT_EQ(apercu.size(), 30u);
  EXPECT_EQ(apercu.front().at("path"), "45");
  EXPECT_EQ(apercu.back().at("path"), "16");
}

TEST_F(PendingJournals, FolderNameWithInvalidUtf8) {
  owned_mission("caf\xe9", "u-1", journal_of({entry("delete", "x")}));
  EXPECT_EQ(listed_names(), std::vector<std::string>{"caf\xEF\xBF\xBD"});
}

TEST(ResumeJournal, WireForm) {
  const json entrees = json::array({json{{"op", "move"}, {"from", "a"}, {"to", "b"}}});
  const json meta = json{{"accountId", "u-1"}, {"root", "/p"}};
  EXPECT_EQ(jsonio::compact(ResumeJournal::from_entries("id", entrees, meta).to_json()),
            R"({"apercu":[{"from":"a","op":"move","path":null,"to":"b"}],"creations":0,)"
            R"("deplacements":1,"dossier":"/p","mission":"id","modifications":0,)"
            R"("suppressions":0,"total":1})");
  EXPECT_EQ(ResumeJournal::from_entries("id", entrees, json::array()).dossier, nullptr);
}

}  // namespace
