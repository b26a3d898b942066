#include "link/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/bridge.h"
#include "link/configure.h"
#include "link/ide_api.h"
#include "link/simulator_fixture.h"
#include "platform/files.h"
#include "policy/autorisations.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ide_api::SessionCheck;

app::Cookie auth(std::string value, bool secure = true, bool http_only = true) {
  return {
      .name = "vellora_auth", .value = std::move(value), .secure = secure, .http_only = http_only};
}

GrantRequest files_request() {
  GrantRequest request;
  request.files = true;
  return request;
}

// A scripted application whose cookies can change right after the next read, as they would when
// the user signs in again while the watcher is asking the IDE.
class SwappingApp : public ScriptedApp {
 public:
  using ScriptedApp::ScriptedApp;

  void swap_after_next_read(std::vector<app::Cookie> cookies) {
    std::lock_guard lock(mutex_);
    next_ = std::move(cookies);
  }

  std::expected<std::optional<std::vector<app::Cookie>>, std::string> main_window_cookies(
      const std::string& url) override {
    auto answer = ScriptedApp::main_window_cookies(url);
    std::lock_guard lock(mutex_);
    if (next_) set_cookies(*std::exchange(next_, std::nullopt));
    return answer;
  }

 private:
  std::mutex mutex_;
  std::optional<std::vector<app::Cookie>> next_;
};

class SessionTest : public SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    watcher = ide_session::Watcher::create(state());
    ASSERT_TRUE(watcher);
  }

  std::string sign_in(const std::string& user, std::optional<std::string> email = std::nullopt) {
    json body = {{"userId", user}};
    if (email) body["email"] = *email;
    return control_post("/sessions", body)["value"].get<std::string>();
  }

  bool pass() { return ide_session::watch_once(app, state(), *watcher); }

  // Signs the account in inside the window and lets one pass accept it.
  std::string accepted(const std::string& user) {
    const std::string value = sign_in(user);
    app.set_cookies({auth(value)});
    pass();
    EXPECT_TRUE(state().connecte->get()) << user;
    return value;
  }

  // The client's copy of the auth cookie, if the jar holds one for the IDE page.
  std::optional<std::string> jar_value() {
    const auto cookies = state().cookies->cookies_for(ide_api::ide_page_url(state()));
    if (!cookies) return std::nullopt;
    for (const auto& cookie : *cookies) {
      if (cookie.name == "vellora_auth") return cookie.value;
    }
    return std::nullopt;
  }

  void expect_disconnected() {
    EXPECT_FALSE(state().connecte->get());
    EXPECT_FALSE(state().bridge_actif->get());
    EXPECT_FALSE(state().grant_request->get());
    EXPECT_FALSE(state().dossier->get());
    EXPECT_FALSE(state().grant->get());
    EXPECT_FALSE(jar_value());
  }

  void save_schedule(const std::string& user, std::string_view bytes) {
    const auto file = bridge::preferences_file(app, user);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(files::create_folders(file->parent_path()));
    ASSERT_TRUE(files::write_atomic(*file, bytes));
  }

  TempDir root;
  SwappingApp app{root.path()};
  std::optional<ide_session::Watcher> watcher;
};

TEST_F(SessionTest, OnlyASecureHttpOnlyCookieWithAValueIsEverSent) {
  const std::string value = sign_in("u-attributs");
  const std::vector<app::Cookie> refused[] = {
      {auth(value, false, true)},
      {auth(value, true, false)},
      {auth("")},
      {{.name = "Vellora_auth", .value = value, .secure = true, .http_only = true}},
  };
  for (const auto& cookies : refused) {
    app.set_cookies(cookies);
    EXPECT_TRUE(pass());
  }
  EXPECT_FALSE(state().connecte->get());
  EXPECT_TRUE(received("session").empty());
}

TEST_F(SessionTest, AcceptanceFillsTheAccountThenConnectsAndReportsPresence) {
  const std::string value = sign_in("u-accepte", "Marie@Example.com");
  app.set_cookies({auth(value), auth("later")});

  EXPECT_TRUE(pass());

  EXPECT_TRUE(state().connecte->get());
  EXPECT_TRUE(state().bridge_actif->get());
  EXPECT_EQ(state().user_id->get(), "u-accepte");
  EXPECT_EQ(state().email->get(), "Marie@Example.com");
  EXPECT_FALSE(state().compte_historique->get());
  EXPECT_EQ(jar_value(), value);
  EXPECT_EQ(app.cookie_urls(), std::vector<std::string>(2, ide_api::ide_page_url(state())));
  for (const auto* endpoint : {"session", "capabilities", "presence"}) {
    const auto items = received(endpoint);
    ASSERT_EQ(items.size(), 1u) << endpoint;
    EXPECT_EQ(items[0]["cookieHeader"], "vellora_auth=" + value) << endpoint;
  }
}

TEST_F(SessionTest, RefusedChecksChangeNothingAndAreAskedAgainAtEachPass) {
  const std::string value = sign_in("u-refus");
  app.set_cookies({auth(value)});
  const json faults[] = {
      {{"endpoint", "session"},
       {"kind", "json"},
       {"body", {{"userId", ""}, {"authenticated", true}}}},
      {{"endpoint", "session"},
       {"kind", "json"},
       {"body", {{"userId", std::string(129, 'u')}, {"authenticated", true}}}},
      {{"endpoint", "session"},
       {"kind", "json"},
       {"body", {{"userId", "u-refus"}, {"authenticated", "true"}}}},
      {{"endpoint", "session"}, {"kind", "status"}},
      {{"endpoint", "capabilities"},
       {"kind", "json"},
       {"body", {{"enabled", true}, {"protocol", "zelto-desktop-v2"}}}},
      {{"endpoint", "capabilities"}, {"kind", "redirect"}},
  };
  for (const auto& f : faults) {
    fault(f);
    pass();
    EXPECT_FALSE(state().connecte->get()) << f;
    EXPECT_EQ(state().user_id->get(), "") << f;
  }
  control_post("/accounts", {{"userId", "u-refus"}, {"desktop", false}});
  pass();
  pass();

  EXPECT_FALSE(state().connecte->get());
  EXPECT_FALSE(jar_value());
  EXPECT_TRUE(received("presence").empty());
  EXPECT_EQ(received("session").size(), std::size(faults) + 2);
  EXPECT_EQ(received("capabilities").size(), 4u);
}

TEST_F(SessionTest, AUserIdOf128BytesIsAccepted) {
  const std::string value = sign_in("u-long");
  const std::string user(128, 'u');
  fault({{"endpoint", "session"},
         {"kind", "json"},
         {"body", {{"userId", user}, {"authenticated", true}}}});
  app.set_cookies({auth(value)});

  pass();

  EXPECT_TRUE(state().connecte->get());
  EXPECT_EQ(state().user_id->get(), user);
}

TEST_F(SessionTest, ACookieThatChangesDuringTheChecksIsNotAccepted) {
  const std::string value = sign_in("u-change");
  app.set_cookies({auth(value)});
  app.swap_after_next_read({auth(sign_in("u-autre"))});

  pass();

  EXPECT_FALSE(state().connecte->get());
  EXPECT_FALSE(jar_value());
  EXPECT_EQ(received("capabilities").size(), 1u);
}

TEST_F(SessionTest, TheEmailIsCutTo200CharactersAndTheBuiltInAccountComparedWhole) {
  const std::string long_email = std::string(240, 'e') + "@localhost";
  const struct {
    json email;
    std::string stored;
    bool builtin;
  } cases[] = {
      {long_email, std::string(200, 'e'), false},
      {"HISTORIQUE@LocalHost", "HISTORIQUE@LocalHost", true},
      {"historique@localhost.fr", "historique@localhost.fr", false},
      {"é" + std::string(199, 'x') + "@y", "é" + std::string(199, 'x'), false},
      {nullptr, "", false},
      {12, "", false},
  };
  const std::string value = sign_in("u-mail");
  for (const auto& c : cases) {
    json body = {{"userId", "u-mail"}, {"authenticated", true}};
    if (!c.email.is_null()) body["email"] = c.email;
    fault({{"endpoint", "session"}, {"kind", "json"}, {"body", body}});
    state().email->set("avant");
    state().compte_historique->set(!c.builtin);
    watcher = ide_session::Watcher::create(state());
    app.set_cookies({auth(value)});

    pass();

    EXPECT_EQ(state().email->get(), c.stored) << c.email;
    EXPECT_EQ(state().compte_historique->get(), c.builtin) << c.email;
  }
}

TEST_F(SessionTest, AcceptanceRestoresTheSavedScheduleAndTheLatestFolder) {
  const fs::path projet = root / "projet";
  fs::create_directories(projet);
  save_schedule("u-reprise",
                R"({"idleMinutes":25,"activeMinutes":0,"mode":"always","days":[0,1,2,3,4],)"
                R"("start":480,"end":1020,"from":0,"until":0})");
  const auto dossier = bridge::dossier_autorisations(app);
  ASSERT_TRUE(autorisations::ecrire(*dossier, "u-reprise",
                                    std::vector{autorisations::Autorisation{
                                        .racine = projet, .label = "projet", .files = true}}));

  accepted("u-reprise");

  EXPECT_EQ(state().availability->get().idleMinutes, 25u);
  EXPECT_EQ(state().dossier->get(), projet);
  EXPECT_EQ(state().grant_request->get(), files_request());
  EXPECT_FALSE(state().grant->get());
}

TEST_F(SessionTest, AnUnusableSavedScheduleLeavesThePreviousOne) {
  availability::Availability previous;
  previous.idleMinutes = 42;
  const std::string_view files_[] = {
      "pas du json",
      R"({"idleMinutes":0,"activeMinutes":0,"mode":"always","days":[],"start":0,"end":1,"from":0,"until":0})",
      R"({"idleMinutes":5})",
  };
  for (const auto bytes : files_) {
    state().availability->set(previous);
    save_schedule("u-prefs", bytes);
    watcher = ide_session::Watcher::create(state());

    accepted("u-prefs");

    EXPECT_EQ(state().availability->get(), previous) << bytes;
  }
}

TEST_F(SessionTest, SigningInToAnotherAccountDisconnectsThenAcceptsIt) {
  const fs::path projet = root / "projet";
  fs::create_directories(projet);
  save_schedule("u-premier",
                R"({"idleMinutes":25,"activeMinutes":0,"mode":"always","days":[0,1,2,3,4],)"
                R"("start":480,"end":1020,"from":0,"until":0})");
  ASSERT_TRUE(autorisations::ecrire(*bridge::dossier_autorisations(app), "u-premier",
                                    std::vector{autorisations::Autorisation{
                                        .racine = projet, .label = "projet", .files = true}}));
  const std::string first = sign_in("u-premier", "premier@example.com");
  app.set_cookies({auth(first)});
  pass();
  ASSERT_TRUE(state().connecte->get());
  state().session_mission->set("s-1");
  const std::string second = sign_in("u-second");
  app.set_cookies({auth(second)});

  pass();

  expect_disconnected();
  EXPECT_FALSE(state().session_mission->get());
  EXPECT_EQ(state().user_id->get(), "u-premier");
  EXPECT_EQ(state().email->get(), "premier@example.com");
  EXPECT_EQ(state().availability->get().idleMinutes, 25u);
  const auto cancels = received("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["cookieHeader"], "vellora_auth=" + first);
  EXPECT_EQ(cancels[0]["body"], json({{"sessionId", "s-1"}}));

  pass();

  EXPECT_TRUE(state().connecte->get());
  EXPECT_EQ(state().user_id->get(), "u-second");
  EXPECT_EQ(state().email->get(), "");
  EXPECT_EQ(state().availability->get().idleMinutes, 25u);
  EXPECT_FALSE(state().dossier->get());
  EXPECT_EQ(jar_value(), second);
}

TEST_F(SessionTest, LosingTheCookieDisconnects) {
  const std::string value = sign_in("u-perte");
  const struct {
    std::vector<app::Cookie> cookies;
    std::optional<std::string> read_error;
  } cases[] = {
      {{}, std::nullopt},
      {{auth(value)}, "cookie store unavailable"},
      {{auth(value, true, false)}, std::nullopt},
      {{auth(value, false, true)}, std::nullopt},
  };
  for (const auto& c : cases) {
    app.fail_cookies(std::nullopt);
    app.set_cookies({auth(value)});
    pass();
    ASSERT_TRUE(state().connecte->get());
    state().dossier->set(root.path());
    state().grant_request->set(files_request());

    app.set_cookies(c.cookies);
    app.fail_cookies(c.read_error);
    pass();

    expect_disconnected();
    EXPECT_EQ(state().user_id->get(), "u-perte");
  }
}

TEST_F(SessionTest, TheSessionIsCheckedAgainOnlyWhenTheIntervalHasPassed) {
  accepted("u-attente");

  for (int i = 0; i < 3; ++i)
    pass();

  EXPECT_TRUE(state().connecte->get());
  EXPECT_EQ(received("session").size(), 1u);
}

TEST_F(SessionTest, ARecheckEndsOnlyASessionTheIdeNoLongerKnows) {
  watcher = ide_session::Watcher::create(state(), 0ms);
  const std::string value = accepted("u-recheck");
  const struct {
    json fault;
    bool kept;
  } cases[] = {
      {{{"endpoint", "session"}, {"kind", "status"}}, true},
      {{{"endpoint", "session"}, {"kind", "drop"}}, true},
      {{{"endpoint", "session"}, {"kind", "notJson"}}, true},
      {{{"endpoint", "session"}, {"kind", "json"}, {"body", {{"userId", "u-recheck"}}}}, false},
      {{{"endpoint", "session"},
        {"kind", "json"},
        {"body", {{"userId", "u-recheck"}, {"authenticated", false}}}},
       false},
  };
  for (const auto& c : cases) {
    if (!state().connecte->get()) pass();
    ASSERT_TRUE(state().connecte->get());
    fault(c.fault);

    pass();

    EXPECT_EQ(state().connecte->get(), c.kept) << c.fault;
  }
  pass();
  ASSERT_TRUE(state().connecte->get());
  control_post("/sessions/revoke", {{"value", value}});

  pass();

  expect_disconnected();
}

TEST_F(SessionTest, SessionCheckAnswers) {
  const std::string value = sign_in("u-valide");
  const std::string revoked = sign_in("u-valide");
  control_post("/sessions/revoke", {{"value", revoked}});

  EXPECT_EQ(ide_session::session_valide(state(), value), SessionCheck::valid);
  EXPECT_EQ(ide_session::session_valide(state(), revoked), SessionCheck::invalid);
  EXPECT_EQ(ide_session::session_valide(state(), "inconnu"), SessionCheck::invalid);
  EXPECT_EQ(ide_session::session_valide(state(), "a\r\nX: 1"), SessionCheck::unknown);
  EXPECT_EQ(received("session").size(), 3u);
}

TEST_F(SessionTest, AClosedWindowEndsTheWatcherWithoutDisconnecting) {
  accepted("u-fenetre");
  app.close_main_window();

  EXPECT_FALSE(pass());
  EXPECT_TRUE(state().connecte->get());

  std::thread loop([&] { ide_session::surveiller(app, state(), 1ms); });
  loop.join();
  EXPECT_TRUE(state().connecte->get());
}

TEST_F(SessionTest, AnIdeAddressThatDoesNotParseEndsTheWatcherAtOnce) {
  State broken = State::create("pas une adresse");

  ide_session::surveiller(app, broken, 1ms);

  EXPECT_TRUE(app.cookie_urls().empty());
}

}  // namespace
