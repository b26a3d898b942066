#include "link/configure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "link/bridge.h"
#include "link/ide_api.h"
#include "link/simulator_fixture.h"
#include "platform/files.h"
#include "policy/autorisations.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using autorisations::Autorisation;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kConsentTitle = "zelto Desktop — autoriser ce dossier ?";
constexpr const char* kPickerTitle = "zelto — dossier à autoriser";
constexpr const char* kMissionId = "0b6f9c1e-2a34-4d5e-8f60-7a8b9c0d1e2f";

json open_schedule(int idle_minutes = 30) {
  return {{"idleMinutes", idle_minutes},
          {"activeMinutes", 0},
          {"mode", "always"},
          {"days", {0, 1, 2, 3, 4}},
          {"start", 480},
          {"end", 1020},
          {"from", 0},
          {"until", 0}};
}

// A valid schedule whose only window is long past.
json closed_schedule() {
  json schedule = open_schedule();
  schedule["mode"] = "once";
  schedule["from"] = 1;
  schedule["until"] = 2;
  return schedule;
}

policy::Grant running_grant(const std::string& mission) {
  policy::Grant grant;
  grant.mission = mission;
  grant.deadline = Clock::now() + 1h;
  grant.files = true;
  return grant;
}

GrantRequest files_request() {
  GrantRequest request;
  request.files = true;
  return request;
}

GrantRequest browser_request() {
  GrantRequest request;
  request.browser = true;
  return request;
}

Autorisation entry(const fs::path& folder, const std::string& label, bool terminal = false) {
  return Autorisation{.racine = folder, .label = label, .files = true, .terminal = terminal};
}

class ConfigureTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    fs::create_directories(projet);
    fs::create_directories(autre);
  }

  // A validated session of the account, with its cookie in the client, as the watcher leaves it.
  void connect(const std::string& user) {
    const std::string value = session_value(user);
    ASSERT_TRUE(ide_api::store_auth_cookie(state(), value));
    state().user_id->set(user);
    state().email->set(user + "@example.com");
    state().connecte->set(true);
  }

  std::expected<void, std::string> run(const json& command) {
    return bridge::configure(app, state(), command);
  }

  fs::path remembered_dir() { return *bridge::dossier_autorisations(app); }
  void remember(const std::string& user, const std::vector<Autorisation>& liste) {
    ASSERT_TRUE(autorisations::ecrire(remembered_dir(), user, liste));
  }
  std::vector<Autorisation> remembered(const std::string& user) {
    return autorisations::lire(remembered_dir(), user);
  }
  std::optional<std::string> file_text(const fs::path& path) {
    auto bytes = files::read_all(path);
    if (!bytes) return std::nullopt;
    return *bytes;
  }

  TempDir root;
  ScriptedApp app{root.path()};
  fs::path projet = root / "projet";
  fs::path autre = root / "autre";
};

TEST_F(ConfigureTest, AnUnknownActionIsRefused) {
  const json commands[] = {
      {{"id", "c"}, {"action", "Stop"}}, {{"id", "c"}, {"action", "pause"}},
      {{"id", "c"}, {"action", 3}},      {{"id", "c"}},
      {{"action", "AUTHORIZE"}},
  };
  for (const auto& command : commands) {
    EXPECT_EQ(run(command), std::unexpected(std::string("Commande de configuration inconnue")))
        << command;
  }
  EXPECT_TRUE(app.shown().empty());
}

TEST_F(ConfigureTest, StopEndsTheMissionAndTellsTheIdeOnce) {
  connect("u-stop");
  state().grant->set(running_grant("m-1"));
  state().session_mission->set("s-1");
  state().grant_request->set(files_request());
  state().dossier->set(projet);

  EXPECT_TRUE(run({{"action", "stop"}}));

  EXPECT_FALSE(state().grant->get());
  EXPECT_FALSE(state().session_mission->get());
  EXPECT_TRUE(state().grant_request->get());
  EXPECT_EQ(state().dossier->get(), projet);
  const auto cancels = received("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["body"], json({{"sessionId", "s-1"}}));
}

TEST_F(ConfigureTest, KeepAndUndoPassTheJournalRefusalsOn) {
  const struct {
    json command;
    std::optional<std::string> bound_session;
    std::string error;
  } cases[] = {
      {{{"action", "keep"}, {"args", json::object()}}, std::nullopt, "Mission inconnue"},
      {{{"action", "undo"}, {"args", {{"mission", 7}}}}, std::nullopt, "Mission inconnue"},
      {{{"action", "keep"}, {"args", {{"mission", "pas-un-uuid"}}}},
       std::nullopt,
       "Mission inconnue"},
      {{{"action", "keep"}, {"args", {{"mission", kMissionId}}}},
       "s-1",
       "Arrêter la mission en cours avant de confirmer"},
      {{{"action", "undo"}, {"args", {{"mission", kMissionId}}}},
       "s-1",
       "Arrêter la mission en cours avant de confirmer"},
  };
  for (const auto& c : cases) {
    state().session_mission->set(c.bound_session);
    EXPECT_EQ(run(c.command), std::unexpected(c.error)) << c.command;
  }
}

TEST_F(ConfigureTest, FolderIsRefusedWhileAMissionRunsBeforeAnyDialog) {
  state().session_mission->set("s-1");

  for (const bool desktop : {false, true}) {
    EXPECT_EQ(run({{"action", "folder"}, {"args", {{"desktop", desktop}}}}),
              std::unexpected(std::string("Arrêtez la mission avant de changer de dossier")));
  }
  EXPECT_TRUE(app.shown().empty());
}

TEST_F(ConfigureTest, FolderDesktopChoosesItWithoutThePicker) {
  EXPECT_EQ(run({{"action", "folder"}, {"args", {{"desktop", true}}}}),
            std::unexpected(std::string("No such file or directory (os error 2)")));
  fs::create_directories(root / "Desktop");

  EXPECT_TRUE(run({{"action", "folder"}, {"args", {{"desktop", true}}}}));

  EXPECT_EQ(state().dossier->get(), root / "Desktop");
  EXPECT_TRUE(app.shown().empty());
}

TEST_F(ConfigureTest, FolderWithoutDesktopAlwaysOpensThePicker) {
  const json args[] = {json::object(), {{"desktop", false}}, {{"desktop", "true"}}};
  for (const auto& a : args) {
    EXPECT_EQ(run({{"action", "folder"}, {"args", a}}),
              std::unexpected(std::string("Sélection annulée")));
  }
  const auto shown = app.shown();
  ASSERT_EQ(shown.size(), std::size(args));
  for (const auto& box : shown)
    EXPECT_EQ(box.title, kPickerTitle);
  EXPECT_FALSE(state().dossier->get());
}

TEST_F(ConfigureTest, FolderRefusesAFileAsTheFolder) {
  ASSERT_TRUE(files::write_atomic(root / "fichier.txt", "x"));
  app.answer_folder(root / "fichier.txt");

  EXPECT_EQ(run({{"action", "folder"}}), std::unexpected(std::string("Dossier introuvable")));
  EXPECT_FALSE(state().dossier->get());
}

TEST_F(ConfigureTest, ChoosingTheSameFolderKeepsTheRequestAndTheGrant) {
  fs::create_directory_symlink(projet, root / "lien");
  state().dossier->set(projet);
  state().grant_request->set(files_request());
  state().grant->set(running_grant("m-1"));
  app.answer_folder(root / "lien");

  EXPECT_TRUE(run({{"action", "folder"}}));

  EXPECT_EQ(state().dossier->get(), projet);
  EXPECT_TRUE(state().grant_request->get());
  EXPECT_TRUE(state().grant->get());
}

TEST_F(ConfigureTest, ChoosingAnotherFolderDropsTheRequestAndTheGrant) {
  state().dossier->set(projet);
  state().grant_request->set(files_request());
  state().grant->set(running_grant("m-1"));
  app.answer_folder(autre);

  EXPECT_TRUE(run({{"action", "folder"}}));

  EXPECT_EQ(state().dossier->get(), autre);
  EXPECT_FALSE(state().grant_request->get());
  EXPECT_FALSE(state().grant->get());
}

TEST_F(ConfigureTest, OublierRefusesAMissingOrUnknownLabel) {
  state().user_id->set("u-oublier");
  remember("u-oublier", {entry(projet, "projet")});

  EXPECT_EQ(run({{"action", "oublier"}, {"args", {{"label", 1}}}}),
            std::unexpected(std::string("Dossier inconnu")));
  EXPECT_EQ(run({{"action", "oublier"}, {"args", {{"label", "Projet"}}}}),
            std::unexpected(std::string("Dossier autorisé introuvable")));
  EXPECT_EQ(remembered("u-oublier").size(), 1u);
}

TEST_F(ConfigureTest, OublierRemovesOnlyTheFirstEntryOfTheLabel) {
  const fs::path second = root / "b" / "projet";
  fs::create_directories(second);
  state().user_id->set("u-oublier");
  remember("u-oublier", {entry(projet, "projet"), entry(second, "projet")});

  EXPECT_TRUE(run({{"action", "oublier"}, {"args", {{"label", "projet"}}}}));

  EXPECT_EQ(remembered("u-oublier"), std::vector{entry(second, "projet")});
}

TEST_F(ConfigureTest, OublierOfTheChosenFolderIsRefusedWhileAMissionRuns) {
  state().user_id->set("u-oublier");
  remember("u-oublier", {entry(projet, "projet"), entry(autre, "autre")});
  const auto before = file_text(autorisations::chemin(remembered_dir(), "u-oublier"));
  state().dossier->set(projet);
  state().session_mission->set("s-1");

  EXPECT_EQ(run({{"action", "oublier"}, {"args", {{"label", "projet"}}}}),
            std::unexpected(
                std::string("Arrêtez la mission avant de retirer l\u2019accès à ce dossier")));
  EXPECT_EQ(file_text(autorisations::chemin(remembered_dir(), "u-oublier")), before);

  EXPECT_TRUE(run({{"action", "oublier"}, {"args", {{"label", "autre"}}}}));
  EXPECT_EQ(remembered("u-oublier"), std::vector{entry(projet, "projet")});
  EXPECT_EQ(state().dossier->get(), projet);
}

TEST_F(ConfigureTest, OublierOfTheChosenFolderEndsItsMission) {
  state().user_id->set("u-oublier");
  remember("u-oublier", {entry(projet, "projet"), entry(autre, "autre")});
  state().dossier->set(projet);
  state().grant_request->set(files_request());
  state().grant->set(running_grant("m-1"));

  EXPECT_TRUE(run({{"action", "oublier"}, {"args", {{"label", "projet"}}}}));

  EXPECT_EQ(remembered("u-oublier"), std::vector{entry(autre, "autre")});
  EXPECT_FALSE(state().dossier->get());
  EXPECT_FALSE(state().grant_request->get());
  EXPECT_FALSE(state().grant->get());
}

TEST_F(ConfigureTest, OublierOfAnotherFolderChangesOnlyTheFile) {
  state().user_id->set("u-oublier");
  remember("u-oublier", {entry(projet, "projet"), entry(autre, "autre")});
  state().dossier->set(projet);
  state().grant_request->set(files_request());
  state().grant->set(running_grant("m-1"));

  EXPECT_TRUE(run({{"action", "oublier"}, {"args", {{"label", "autre"}}}}));

  EXPECT_EQ(state().dossier->get(), projet);
  EXPECT_TRUE(state().grant_request->get());
  EXPECT_TRUE(state().grant->get());
}

TEST_F(ConfigureTest, AuthorizeRefusesBeforeAnyQuestion) {
  state().dossier->set(projet);
  const struct {
    json args;
    bool mission;
    bool folder;
    std::string error;
  } cases[] = {
      {json::object(), false, true, "Réglages Desktop invalides"},
      {{{"availability", "always"}}, false, true, "Réglages Desktop invalides"},
      {{{"availability", open_schedule(0)}},
       false,
       true,
       std::string(availability::kDurationMessage)},
      {{{"availability", open_schedule()}, {"files", true}},
       true,
       true,
       "Arrêtez la mission avant de changer ses réglages"},
      {{{"availability", open_schedule()}, {"files", true}}, false, false, "Choisir un dossier"},
  };
  for (const auto& c : cases) {
    state().session_mission->set(c.mission ? std::optional<std::string>("s-1") : std::nullopt);
    state().dossier->set(c.folder ? std::optional(projet) : std::nullopt);
    EXPECT_EQ(run({{"action", "authorize"}, {"args", c.args}}), std::unexpected(c.error)) << c.args;
  }
  EXPECT_TRUE(app.shown().empty());
  EXPECT_EQ(state().availability->get(), availability::Availability{});
}

TEST_F(ConfigureTest, AuthorizeAnsweredNoChangesNothing) {
  connect("u-non");
  state().dossier->set(projet);
  const GrantRequest pending = files_request();
  state().grant_request->set(pending);
  app.answer_yes_no(false);
  const json args = {{"availability", open_schedule()},
                     {"files", true},
                     {"browser", true},
                     {"origins", {"https://exemple.fr", 4}}};

  EXPECT_EQ(run({{"action", "authorize"}, {"args", args}}),
            std::unexpected(std::string("Refusé sur le PC : aucun accès accordé.")));

  const auto shown = app.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].level, app::Level::warning);
  EXPECT_EQ(shown[0].title, kConsentTitle);
  EXPECT_EQ(shown[0].text, autorisations::texte_confirmation(
                               "u-non@example.com", projet, {.files = true, .browser = true},
                               std::vector<std::string>{"https://exemple.fr"}));
  EXPECT_FALSE(fs::exists(autorisations::chemin(remembered_dir(), "u-non")));
  EXPECT_FALSE(fs::exists(*bridge::preferences_file(app, "u-non")));
  EXPECT_EQ(state().availability->get(), availability::Availability{});
  EXPECT_EQ(state().grant_request->get(), pending);
}

TEST_F(ConfigureTest, AuthorizeAnsweredYesRemembersSavesAndMakesANewGrant) {
  connect("u-oui");
  state().dossier->set(projet);
  state().grant->set(running_grant("m-ancienne"));
  state().activite_ms->set(9000);
  app.answer_yes_no(true);
  const json args = {{"availability", open_schedule(45)},
                     {"files", true},
                     {"terminal", true},
                     {"terminalAuto", true},
                     {"perimetre", "poste"},
                     {"origins", {"https://exemple.fr"}}};

  const auto done = run({{"action", "authorize"}, {"args", args}});
  ASSERT_TRUE(done) << done.error();

  EXPECT_EQ(app.shown().size(), 1u);
  EXPECT_EQ(remembered("u-oui"), (std::vector{Autorisation{
                                     .racine = projet,
                                     .label = "projet",
                                     .files = true,
                                     .origins = {"https://exemple.fr"},
                                     .terminal = true,
                                     .terminal_auto = true,
                                     .perimetre = policy::Perimetre::Poste,
                                 }}));
  EXPECT_EQ(file_text(*bridge::preferences_file(app, "u-oui")),
            R"({"idleMinutes":45,"activeMinutes":0,"mode":"always","days":[0,1,2,3,4],)"
            R"("start":480,"end":1020,"from":0,"until":0})");
  EXPECT_EQ(state().availability->get().idleMinutes, 45u);
  EXPECT_EQ(state().activite_ms->get(), 0u);
  const auto request = state().grant_request->get();
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->terminal_auto);
  EXPECT_EQ(request->perimetre, policy::Perimetre::Poste);
  const auto grant = state().grant->get();
  ASSERT_TRUE(grant);
  EXPECT_NE(grant->mission, "m-ancienne");
  EXPECT_EQ(grant->racine, projet);
  EXPECT_TRUE(grant->terminal);
}

TEST_F(ConfigureTest, AuthorizeOfACoveredRequestAsksNothingAndMovesTheFolderFirst) {
  connect("u-couvert");
  remember("u-couvert", {entry(autre, "autre"), entry(projet, "projet", true)});
  state().dossier->set(projet);
  // "terminalAuto" counts only with "terminal", and "Poste" is not "poste": both stay covered.
  const json args = {{"availability", closed_schedule()},
                     {"files", true},
                     {"terminalAuto", true},
                     {"perimetre", "Poste"}};

  EXPECT_TRUE(run({{"action", "authorize"}, {"args", args}}));

  EXPECT_TRUE(app.shown().empty());
  EXPECT_EQ(remembered("u-couvert"),
            (std::vector{entry(projet, "projet", true), entry(autre, "autre")}));
  EXPECT_EQ(state().grant_request->get(), files_request());
}

TEST_F(ConfigureTest, AuthorizeOutsideTheScheduleEndsTheGrantAndLeavesTheRequestPending) {
  connect("u-ferme");
  remember("u-ferme", {entry(projet, "projet")});
  state().dossier->set(projet);
  state().grant->set(running_grant("m-1"));

  EXPECT_TRUE(run(
      {{"action", "authorize"}, {"args", {{"availability", closed_schedule()}, {"files", true}}}}));

  EXPECT_FALSE(state().grant->get());
  EXPECT_EQ(state().grant_request->get(), files_request());
  EXPECT_EQ(state().availability->get().mode, "once");
}

TEST_F(ConfigureTest, AuthorizeWhosePreferencesCannotBeSavedKeepsWhatItDid) {
  connect("u-prefs");
  remember("u-prefs", {entry(projet, "projet")});
  state().dossier->set(projet);
  ASSERT_TRUE(files::write_atomic(root / "data" / "preferences", "pas un dossier"));

  EXPECT_EQ(run({{"action", "authorize"},
                 {"args", {{"availability", open_schedule(15)}, {"files", true}}}}),
            std::unexpected(std::string("File exists (os error 17)")));

  EXPECT_EQ(state().availability->get().idleMinutes, 15u);
  EXPECT_FALSE(state().grant_request->get());
}

TEST_F(ConfigureTest, RestoringTakesTheMostRecentFolderAndItsRequest) {
  state().user_id->set("u-reprise");
  remember("u-reprise", {Autorisation{.racine = projet,
                                      .label = "projet",
                                      .documents = true,
                                      .browser_mcp = true,
                                      .origins = {"https://a.fr"},
                                      .terminal = true,
                                      .perimetre = policy::Perimetre::Poste},
                         entry(autre, "autre")});

  bridge::reprendre_autorisations(app, state());

  EXPECT_EQ(state().dossier->get(), projet);
  GrantRequest expected;
  expected.origins = {"https://a.fr"};
  expected.documents = true;
  expected.browser_mcp = true;
  expected.terminal = true;
  expected.perimetre = policy::Perimetre::Poste;
  EXPECT_EQ(state().grant_request->get(), expected);
  EXPECT_FALSE(state().grant->get());
}

TEST_F(ConfigureTest, RestoringWithoutARememberedFolderKeepsTheEarlierChoice) {
  state().user_id->set("u-vide");
  state().dossier->set(autre);
  state().grant_request->set(browser_request());

  bridge::reprendre_autorisations(app, state());
  ASSERT_TRUE(files::create_folders(remembered_dir()));
  ASSERT_TRUE(files::write_atomic(autorisations::chemin(remembered_dir(), "u-vide"), "{"));
  bridge::reprendre_autorisations(app, state());

  EXPECT_EQ(state().dossier->get(), autre);
  EXPECT_EQ(state().grant_request->get(), browser_request());
}

}  // namespace
