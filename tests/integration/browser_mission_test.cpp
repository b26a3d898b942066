// A browser mission through the headless core: the grant admits the simulator's test site, the
// real worker drives Chromium there, and a risky click asks the confirmation question first; a
// refusal leaves the page as it was and sends nothing.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "execution/dispatcher.h"
#include "execution/worker_resources.h"
#include "policy/grant.h"
#include "support/ide_simulator.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRiskyClick =
    "L'agent veut cliquer sur « envoyer ».\n\nCette action peut envoyer, partager, payer ou "
    "supprimer quelque chose. L'autoriser ?";

class BrowserMission : public IdeSimulatorSuite {
 protected:
  BrowserMission() : app(folder.path()), state(State::create("https://ide.example")) {
    app.set_resources(worker_test::real_resources(folder / "resources"));
    fs::create_directories(projet);
    state.connecte->set(true);
    state.user_id->set("compte-1");
    state.dossier->set(projet);
  }

  // Chromium trusts the user's NSS database, not the system bundle: the worker gets a HOME whose
  // database trusts the simulator's CA.
  void SetUp() override {
    IdeSimulatorSuite::SetUp();
    const fs::path db = folder / "home" / ".pki" / "nssdb";
    fs::create_directories(db);
    const std::string sql = "sql:" + db.string();
    ASSERT_EQ(std::system(("certutil -d '" + sql + "' -N --empty-password").c_str()), 0);
    ASSERT_EQ(std::system(("certutil -d '" + sql + "' -A -t C,, -n simulateur -i '" +
                           simulator_->ca().string() + "'")
                              .c_str()),
              0);
    if (const char* home = ::getenv("HOME")) saved_home = home;
    ::setenv("HOME", (folder / "home").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }

  void TearDown() override {
    state.worker->exchange(nullptr);
    state.jobs->exchange({});
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
  }

  std::expected<json, std::string> act(const std::string& action, json args) {
    const std::string mission = state.grant->get()->mission;
    return execute_inner(app, state, policy::Operation{mission, action, std::move(args)});
  }

  // The reference of the first element of `role` named `name` in a snapshot's text.
  static std::string ref_of(const std::string& snapshot, const std::string& role,
                            const std::string& name) {
    std::smatch found;
    const std::regex line(role + " \"" + name + "\" \\[ref=([a-z0-9]+)\\]");
    return std::regex_search(snapshot, found, line) ? found[1].str() : std::string();
  }

  std::vector<std::string> site_requests() {
    std::vector<std::string> seen;
    for (const auto& item : received("site")) {
      seen.push_back(item["method"].get<std::string>() + " " + item["path"].get<std::string>());
    }
    return seen;
  }

  // How many times the form reached the site.
  long sends() { return std::ranges::count(site_requests(), std::string("POST /merci")); }

  TempDir folder;
  ScriptedApp app;
  State state;
  fs::path projet = folder / "projet";
  std::optional<std::string> saved_home;
};

TEST_F(BrowserMission, RiskyClickAsksFirstAndARefusalLeavesThePageAsItWas) {
  GrantRequest request;
  request.browser = true;
  request.origins = {simulator_->site()};
  const auto made = grant_inner(app, state, request);
  ASSERT_TRUE(made) << made.error();

  const std::string form = simulator_->site() + "/formulaire";
  const auto opened = act("browser.navigate", {{"url", form}});
  ASSERT_TRUE(opened) << opened.error();
  ASSERT_EQ((*opened)["result"]["title"], "Formulaire") << opened->dump();

  const auto first = act("browser.snapshot", json::object());
  ASSERT_TRUE(first) << first.error();
  const std::string tree = (*first)["result"]["snapshot"].get<std::string>();
  const std::string name = ref_of(tree, "textbox", "Nom");
  const std::string send = ref_of(tree, "button", "Envoyer");
  ASSERT_FALSE(name.empty()) << tree;
  ASSERT_FALSE(send.empty()) << tree;
  const auto typed = act("browser.type", {{"ref", name}, {"text", "Inès"}});
  ASSERT_TRUE(typed) << typed.error();

  app.answer_yes_no(false);
  const auto refused = act("browser.click", {{"ref", send}, {"element", "Envoyer"}});
  EXPECT_EQ(worker_test::error_of(refused), "Refusé par l'utilisateur : rien n'a été fait.");
  ASSERT_EQ(app.shown().size(), 1u);
  EXPECT_EQ(app.shown().back().text, kRiskyClick);
  const auto after = act("browser.snapshot", json::object());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["result"]["url"], form);
  const std::regex kept("textbox \"Nom\" [^\\n]*\\[ref=" + name + "\\]: Inès");
  EXPECT_TRUE(std::regex_search((*after)["result"]["snapshot"].get<std::string>(), kept))
      << after->dump();
  EXPECT_EQ(sends(), 0) << testing::PrintToString(site_requests());

  app.answer_yes_no(true);
  const auto sent = act("browser.click", {{"ref", send}, {"element", "Envoyer"}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["result"]["title"], "Merci") << sent->dump();
  EXPECT_EQ(app.shown().size(), 2u);
  EXPECT_EQ(sends(), 1) << testing::PrintToString(site_requests());
}

TEST_F(BrowserMission, TheIdeOriginIsNotTheSitesAndARedirectThereIsRefused) {
  GrantRequest request;
  request.browser = true;
  request.origins = {simulator_->site()};
  ASSERT_TRUE(grant_inner(app, state, request));
  const auto redirected = act("browser.navigate", {{"url", simulator_->site() + "/vers-ide"}});
  EXPECT_EQ(worker_test::error_of(redirected), "Origine refusée : « " + simulator_->base() +
                                                   " » n'est pas autorisée pour cette mission.");
  EXPECT_TRUE(app.shown().empty());
}

}  // namespace
