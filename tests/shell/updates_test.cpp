#include "shell/updates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "platform/base64.h"
#include "platform/installation_suite.h"
#include "platform/updater/manifest.h"
#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"
#include "platform/updater_fixtures.h"
#include "policy/state.h"
#include "shell/manual_update.h"
#include "support/scripted_app.h"

namespace {

using namespace updater_fixtures;
using Labels = std::vector<std::pair<std::string, std::string>>;

const std::string kTitle = "zelto Desktop — mise à jour";
const std::string kInstalledLater = ". Rien n'a été modifié : la version installée reste 0.7.0.";

std::string mission_text(const std::string& version) {
  return "La version " + version +
         " est disponible, mais une mission est en cours. L'installation ferme l'application : "
         "arrêtez la mission, puis cliquez de nouveau sur « Mettre à jour… ».";
}

std::string question_text(const std::string& version) {
  return "La version " + version +
         " est disponible (installée : 0.7.0).\n\nTélécharger et installer maintenant ? "
         "L'application se fermera puis redémarrera.";
}

// A scripted application that runs a step of the test while the question box is open.
class QuestionApp : public ScriptedApp {
 public:
  using ScriptedApp::ScriptedApp;
  bool ask_yes_no(const app::MessageBox& box) override {
    if (on_question) on_question();
    return ScriptedApp::ask_yes_no(box);
  }
  std::function<void()> on_question;
};

class UpdatesTest : public InstallationSuite {
 protected:
  void SetUp() override {
    InstallationSuite::SetUp();
    ASSERT_FALSE(shell::MISE_A_JOUR_EN_COURS.load());
    fs::create_directories(published_);
    app_.set_executable(install_ / "zelto-desktop");
  }

  std::size_t requests(const std::string& endpoint) { return received(endpoint).size(); }

  static json section(const std::string& pubkey) {
    return {{"endpoints", {simulator_->base() + "/desktop/latest.json"}},
            {"pubkey", pubkey},
            {"requireSignedVersion", true}};
  }

  static shell::UpdateSettings settings(const json& updater_section) {
    return {.plugins = json{{"updater", updater_section}},
            .extra_ca_file = simulator_->ca(),
            .delay = std::chrono::milliseconds(1)};
  }
  static shell::UpdateSettings settings() { return settings(section(keys_->pubkey_base64())); }

  // Serves this manifest and the packages in the published folder.
  void serve(const json& manifest) const {
    control("PUT", "/manifest", {{"manifest", manifest}, {"path", published_.string()}});
  }

  // Publishes a test application of `version` signed by `keys` with this trusted comment.
  void publish(const std::string& version, const KeyPair& keys, const std::string& comment,
               std::size_t payload = 1024) {
    const auto source = root_ / "source";
    make_app(source, version, root_ / "restarted", payload);
    source_ = snapshot(source);
    const std::string name = "zelto-desktop-" + version + ".tar.gz";
    make_package(source, published_ / name);
    serve({{"version", version},
           {"notes", ""},
           {"pub_date", "2025-02-01T10:00:00Z"},
           {"platforms",
            {{updater::platform_key(),
              {{"url", simulator_->base() + "/desktop/files/" + name},
               {"signature", base64::encode(sign(keys, published_ / name, comment))}}}}}});
  }
  void publish(const std::string& version) {
    publish(version, *keys_, "timestamp:1700000000\tversion:" + version);
  }

  void verify_run() { shell::verifier_mise_a_jour(app_, state_, settings()); }

  void expect_boxes(const std::vector<app::MessageBox>& expected) {
    const auto shown = app_.shown();
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].level, expected[i].level) << i;
      EXPECT_EQ(shown[i].title, expected[i].title) << i;
      EXPECT_EQ(shown[i].text, expected[i].text) << i;
    }
  }

  fs::path published_ = root_ / "published";
  std::map<std::string, std::string> source_;
  QuestionApp app_{root_ / "app"};
  State state_ = State::create("https://localhost");
};

TEST(UpdateKey, PresentOnlyAsANonBlankString) {
  const std::vector<std::pair<json, bool>> cases = {
      {nullptr, false},
      {json::object(), false},
      {{{"updater", "key"}}, false},
      {{{"updater", json::object()}}, false},
      {{{"updater", {{"pubkey", 12}}}}, false},
      {{{"updater", {{"pubkey", json::array({"key"})}}}}, false},
      {{{"updater", {{"pubkey", nullptr}}}}, false},
      {{{"updater", {{"pubkey", ""}}}}, false},
      {{{"updater", {{"pubkey", " \t\n "}}}}, false},
      {{{"updater", {{"pubkey", "\u00a0\u3000"}}}}, false},
      {{{"updater", {{"pubkey", "  key  "}}}}, true},
  };
  auto contexte = config::contexte_genere();
  for (const auto& [plugins, present] : cases) {
    contexte.plugins = plugins;
    EXPECT_EQ(shell::cle_mise_a_jour_presente(contexte), present) << plugins.dump();
  }
}

TEST(DownloadProgress, ChangesOncePerBandOfFivePercent) {
  shell::DownloadProgress progress;
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) {
    if (auto text = progress.add(10, 1000)) texts.push_back(*text);
  }
  std::vector<std::string> expected = {"Téléchargement de la mise à jour… 1 %"};
  for (int percent = 5; percent <= 100; percent += 5)
    expected.push_back("Téléchargement de la mise à jour… " + std::to_string(percent) + " %");
  EXPECT_EQ(texts, expected);
}

TEST(DownloadProgress, ShowsThePercentNotTheBand) {
  shell::DownloadProgress progress;
  EXPECT_EQ(progress.add(120, 1000), "Téléchargement de la mise à jour… 12 %");
  EXPECT_EQ(progress.add(10, 1000), std::nullopt);
  EXPECT_EQ(progress.add(30, 1000), "Téléchargement de la mise à jour… 16 %");
}

TEST(DownloadProgress, NeverAboveOneHundred) {
  shell::DownloadProgress progress;
  EXPECT_EQ(progress.add(60, 100), "Téléchargement de la mise à jour… 60 %");
  EXPECT_EQ(progress.add(60, 100), "Téléchargement de la mise à jour… 100 %");
  EXPECT_EQ(progress.add(60, 100), std::nullopt);
}

TEST(DownloadProgress, NothingWithoutALength) {
  shell::DownloadProgress progress;
  EXPECT_EQ(progress.add(10, std::nullopt), std::nullopt);
  EXPECT_EQ(progress.add(10, 0), std::nullopt);
  EXPECT_EQ(progress.add(10, std::nullopt), std::nullopt);
}

TEST(InstallationError, LosesOnlyItsFinalDots) {
  EXPECT_EQ(shell::without_final_dots("échec..."), "échec");
  EXPECT_EQ(shell::without_final_dots("a.b."), "a.b");
  EXPECT_EQ(shell::without_final_dots("a.b"), "a.b");
  EXPECT_EQ(shell::without_final_dots("..."), "");
}

TEST_F(UpdatesTest, AnnouncesANewerVersionInTheMenuAfterTheDelay) {
  publish("0.8.0");
  shell::annoncer_apres_delai(app_, state_, settings());
  EXPECT_EQ(app_.menu_labels(), (Labels{{"update", "Mettre à jour vers 0.8.0…"}}));
  EXPECT_TRUE(app_.shown().empty());
  EXPECT_EQ(requests("package"), 0u);
}

TEST_F(UpdatesTest, AnnouncementWithoutKeyAsksNothing) {
  publish("0.8.0");
  shell::annoncer_mise_a_jour(app_, settings(section("   ")));
  EXPECT_EQ(requests("latest"), 0u);
  EXPECT_TRUE(app_.menu_labels().empty());
}

TEST_F(UpdatesTest, AnnouncementLeavesTheLabelOfARunningManualUpdate) {
  publish("0.8.0");
  shell::MISE_A_JOUR_EN_COURS = true;
  shell::annoncer_mise_a_jour(app_, settings());
  shell::MISE_A_JOUR_EN_COURS = false;
  EXPECT_EQ(requests("latest"), 1u);
  EXPECT_TRUE(app_.menu_labels().empty());
}

TEST_F(UpdatesTest, AnnouncementIsSilentWithoutUpdateOrServer) {
  publish("0.7.0");
  shell::annoncer_mise_a_jour(app_, settings());
  auto unreachable = section(keys_->pubkey_base64());
  unreachable["endpoints"] = {"https://localhost:1/desktop/latest.json"};
  shell::annoncer_mise_a_jour(app_, settings(unreachable));
  EXPECT_TRUE(app_.menu_labels().empty());
  EXPECT_TRUE(app_.shown().empty());
}

TEST_F(UpdatesTest, UpToDate) {
  publish("0.7.0");
  verify_run();
  EXPECT_EQ(app_.menu_labels(), (Labels{{"update", "Mettre à jour…"}}));
  expect_boxes({{app::Level::info, "zelto Desktop", "zelto Desktop est à jour (version 0.7.0)."}});
  EXPECT_FALSE(shell::MISE_A_JOUR_EN_COURS.load());
}

TEST_F(UpdatesTest, WithoutKeyTellsWhereToDownload) {
  publish("0.8.0");
  shell::verifier_mise_a_jour(app_, state_, settings(section("")));
  EXPECT_EQ(requests("latest"), 0u);
  EXPECT_EQ(app_.menu_labels(), (Labels{{"update", "Mettre à jour…"}}));
  expect_boxes({{app::Level::error, kTitle,
                 "Mise à jour intégrée indisponible : cette version n'a pas de clé de "
                 "vérification. Téléchargez la dernière version sur " +
                     config::download_page() + "."}});
}

TEST_F(UpdatesTest, UpdaterThatCannotBeBuilt) {
  auto plain = section(keys_->pubkey_base64());
  plain["endpoints"] = {"http://localhost/desktop/latest.json"};
  shell::verifier_mise_a_jour(app_, state_, settings(plain));
  ASSERT_EQ(app_.shown().size(), 1u);
  EXPECT_TRUE(app_.shown()[0].text.starts_with("Mise à jour indisponible : réglages"));
  EXPECT_EQ(app_.menu_labels(), (Labels{{"update", "Mettre à jour…"}}));
}

TEST_F(UpdatesTest, FailedCheckResetsAnAnnouncedLabel) {
  publish("0.8.0");
  shell::annoncer_mise_a_jour(app_, settings());
  fault({{"endpoint", "latest"}, {"kind", "status"}, {"status", 500}});
  verify_run();
  EXPECT_EQ(app_.menu_labels(),
            (Labels{{"update", "Mettre à jour vers 0.8.0…"}, {"update", "Mettre à jour…"}}));
  ASSERT_EQ(app_.shown().size(), 1u);
  EXPECT_EQ(app_.shown()[0].level, app::Level::error);
  EXPECT_EQ(app_.shown()[0].title, kTitle);
  EXPECT_TRUE(app_.shown()[0].text.starts_with("Vérification impossible : "))
      << app_.shown()[0].text;
}

TEST_F(UpdatesTest, RefusedWhileAMissionIsBound) {
  publish("0.8.0");
  state_.session_mission->set("session-1");
  verify_run();
  expect_boxes({{app::Level::error, kTitle, mission_text("0.8.0")}});
  EXPECT_EQ(app_.menu_labels(), (Labels{{"update", "Mettre à jour vers 0.8.0…"},
                                        {"update", "Mettre à jour vers 0.8.0…"}}));
  EXPECT_EQ(requests("package"), 0u);
  expect_installation_unchanged();
}

TEST_F(UpdatesTest, MissionStartedDuringTheQuestionIsCaughtAfterYes) {
  publish("0.8.0");
  app_.answer_yes_no(true);
  app_.on_question = [&] { state_.session_mission->set("session-1"); };
  verify_run();
  expect_boxes({{app::Level::info, kTitle, question_text("0.8.0")},
                {app::Level::error, kTitle, mission_text("0.8.0")}});
  EXPECT_EQ(requests("package"), 0u);
  expect_installation_unchanged();
  EXPECT_FALSE(shell::MISE_A_JOUR_EN_COURS.load());
}

TEST_F(UpdatesTest, SecondRunWhileOneIsActiveDoesNothingAndNoPostpones) {
  publish("0.8.0");
  app_.on_question = [&] {
    const auto shown = app_.shown().size();
    const auto labels = app_.menu_labels().size();
    verify_run();
    EXPECT_EQ(app_.shown().size(), shown);
    EXPECT_EQ(app_.menu_labels().size(), labels);
  };
  verify_run();
  expect_boxes({{app::Level::info, kTitle, question_text("0.8.0")}});
  EXPECT_EQ(app_.menu_label("update"), "Mettre à jour vers 0.8.0…");
  EXPECT_EQ(requests("latest"), 1u);
  EXPECT_EQ(requests("package"), 0u);
  EXPECT_FALSE(shell::MISE_A_JOUR_EN_COURS.load());
}

TEST_F(UpdatesTest, InstallsShowsProgressBandsAndRestarts) {
  publish("0.8.0", *keys_, "timestamp:1700000000\tversion:0.8.0", 400 * 1024);
  app_.answer_yes_no(true);
  verify_run();
  EXPECT_EQ(app_.restarts(), 1);
  expect_boxes({{app::Level::info, kTitle, question_text("0.8.0")}});
  EXPECT_EQ(snapshot(install_), source_);
  // A successful restart ends the process, so the run leaves its flag set.
  EXPECT_TRUE(shell::MISE_A_JOUR_EN_COURS.exchange(false));

  const auto labels = app_.menu_labels();
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(labels[0].second, "Mettre à jour vers 0.8.0…");
  const std::string prefix = "Téléchargement de la mise à jour… ";
  int last_band = -1;
  for (std::size_t i = 1; i < labels.size(); ++i) {
    const auto& text = labels[i].second;
    ASSERT_TRUE(text.starts_with(prefix) && text.ends_with(" %")) << text;
    const int percent = std::stoi(text.substr(prefix.size()));
    EXPECT_LE(percent, 100);
    EXPECT_GT(percent / 5, last_band) << text;
    last_band = percent / 5;
  }
  EXPECT_EQ(labels.back().second, prefix + "100 %");
  EXPECT_LE(labels.size(), 22u);
}

TEST_F(UpdatesTest, PackageSentWithoutALengthShowsNoProgress) {
  publish("0.8.0", *keys_, "timestamp:1700000000\tversion:0.8.0", 400 * 1024);
  fault({{"endpoint", "package"}, {"kind", "noLength"}});
  app_.answer_yes_no(true);
  verify_run();
  const auto sent = received("package");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["fault"], "noLength");
  EXPECT_EQ(app_.restarts(), 1);
  EXPECT_EQ(snapshot(install_), source_);
  EXPECT_TRUE(shell::MISE_A_JOUR_EN_COURS.exchange(false));
  EXPECT_EQ(app_.menu_labels(), (Labels{{"update", "Mettre à jour vers 0.8.0…"}}));
}

TEST_F(UpdatesTest, FailedDownloadLeavesTheInstallationAsItWas) {
  publish("0.8.0");
  fault({{"endpoint", "package"}, {"kind", "drop"}});
  app_.answer_yes_no(true);
  verify_run();
  EXPECT_EQ(app_.restarts(), 0);
  const auto shown = app_.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].level, app::Level::error);
  EXPECT_TRUE(shown[1].text.starts_with("Installation impossible : téléchargement impossible : "))
      << shown[1].text;
  EXPECT_TRUE(shown[1].text.ends_with(kInstalledLater)) << shown[1].text;
  EXPECT_EQ(app_.menu_label("update"), "Mettre à jour vers 0.8.0…");
  expect_installation_unchanged();
  EXPECT_FALSE(shell::MISE_A_JOUR_EN_COURS.load());
}

TEST_F(UpdatesTest, PackageSignedByAnotherKeyLeavesTheInstallationAsItWas) {
  publish("0.8.0", *other_, "timestamp:1700000000\tversion:0.8.0");
  app_.answer_yes_no(true);
  verify_run();
  EXPECT_EQ(app_.restarts(), 0);
  ASSERT_EQ(app_.shown().size(), 2u);
  EXPECT_TRUE(app_.shown()[1].text.starts_with("Installation impossible : "));
  EXPECT_TRUE(app_.shown()[1].text.ends_with(kInstalledLater));
  EXPECT_EQ(app_.menu_label("update"), "Mettre à jour vers 0.8.0…");
  expect_installation_unchanged();
}

TEST_F(UpdatesTest, OldSignedPackageServedAsNewIsRefused) {
  publish("0.8.0", *keys_, "timestamp:1700000000\tversion:0.7.5");
  app_.answer_yes_no(true);
  verify_run();
  expect_boxes({{app::Level::info, kTitle, question_text("0.8.0")},
                {app::Level::error, kTitle,
                 "Installation impossible : signature refusée : le commentaire de confiance ne "
                 "nomme pas la version 0.8.0" +
                     kInstalledLater}});
  expect_installation_unchanged();
}

TEST_F(UpdatesTest, FailedRestartIsReported) {
  publish("0.8.0");
  app_.answer_yes_no(true);
  app_.fail_restart("exec impossible.");
  verify_run();
  EXPECT_EQ(app_.restarts(), 1);
  EXPECT_EQ(snapshot(install_), source_);
  expect_boxes({{app::Level::info, kTitle, question_text("0.8.0")},
                {app::Level::error, kTitle,
                 "La version 0.8.0 est installée, mais le redémarrage a échoué : exec impossible. "
                 "Quittez puis relancez l'application."}});
  EXPECT_EQ(app_.menu_label("update"), "Mettre à jour vers 0.8.0…");
  EXPECT_FALSE(shell::MISE_A_JOUR_EN_COURS.load());
}

TEST_F(UpdatesTest, PackageScriptMakesAReleaseTheUpdaterInstalls) {
  const auto input = root_ / "input";
  write(input / "zelto-desktop", "#!/bin/sh\necho 0.9.0\n", true);
  write(input / "node", "#!/bin/sh\necho node\n", true);
  write(input / "sidecar" / "worker.mjs", "// worker\n");
  write(input / "sidecar" / "lib" / "files.mjs", "// files\n");
  write(input / "sidecar" / "package.json", "{}\n");
  write(input / "sidecar" / "node_modules" / "dep" / "index.js", "module.exports = 1;\n");
  write(input / "sidecar" / "test" / "worker.test.mjs", "// test\n");
  write(input / "sidecar" / "README.md", "# worker\n");
  write(input / "resources" / "icon.png", random_bytes(256, 3));
  const auto base_url = simulator_->base() + "/desktop/files";
  ASSERT_TRUE(
      run(std::string(ZELTO_SOURCE_DIR) + "/scripts/package",
          {"--secret-key", keys_->sec.string(), "--base-url", base_url, "--version", "0.9.0",
           "--executable", (input / "zelto-desktop").string(), "--node", (input / "node").string(),
           "--sidecar", (input / "sidecar").string(), "--resources", (input / "resources").string(),
           "--notes", "Nouveautés", "--out", published_.string()}));

  const std::string name = "zelto-desktop-0.9.0-" + updater::platform_key() + ".tar.gz";
  const auto manifest = json::parse(read(published_ / "latest.json"), nullptr, false);
  ASSERT_TRUE(manifest.is_object());
  EXPECT_EQ(manifest["version"], "0.9.0");
  EXPECT_EQ(manifest["notes"], "Nouveautés");
  EXPECT_TRUE(manifest["pub_date"].is_string());
  const auto& entry = manifest["platforms"][updater::platform_key()];
  EXPECT_EQ(entry["url"], base_url + "/" + name);
  const auto signature_text = base64::decode(entry["signature"].get<std::string>());
  ASSERT_TRUE(signature_text);
  const auto signature = updater::minisign::parse_signature(*signature_text);
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(updater::names_version(signature->trusted_comment, "0.9.0"));
  EXPECT_TRUE(run("minisign", {"-V", "-p", keys_->pub.string(), "-m", (published_ / name).string(),
                               "-x", (published_ / (name + ".minisig")).string()}));

  control("PUT", "/manifest", {{"path", published_.string()}});
  updater::Options options;
  options.executable = install_ / "zelto-desktop";
  options.transport.extra_ca_file = simulator_->ca();
  const auto component = updater::Updater::build(section(keys_->pubkey_base64()), options);
  ASSERT_TRUE(component) << component.error();
  const auto update = component->check();
  ASSERT_TRUE(update && *update) << (update ? "no update" : update.error());
  EXPECT_EQ((*update)->version, "0.9.0");
  const auto installed = component->download_and_install(**update, {}, {});
  ASSERT_TRUE(installed) << installed.error();

  auto expected = snapshot(input);
  expected.erase("sidecar/test");
  expected.erase("sidecar/test/worker.test.mjs");
  expected.erase("sidecar/README.md");
  EXPECT_EQ(snapshot(install_), expected);
}

}  // namespace
