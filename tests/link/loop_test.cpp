#include "link/loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "link/bridge.h"
#include "link/closed_schedule.h"
#include "link/heartbeat_keys.h"
#include "link/link_fixture.h"
#include "link/requests.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "policy/autorisations.h"
#include "policy/sauvegardes.h"
#include "support/scripted_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = bridge::LoopClock;

TEST(Silence, MoreThanTheLimitCancelsAndOnlyLessThanItCountsAsAnswering) {
  const struct {
    Clock::duration silence;
    bool too_long;
    bool answering;
  } cases[] = {
      {0ms, false, true},           {14999ms, false, true}, {15000ms, false, false},
      {15000ms + 1ns, true, false}, {15001ms, true, false},
  };
  for (const auto& c : cases) {
    const auto ms = std::chrono::duration<double, std::milli>(c.silence).count();
    EXPECT_EQ(bridge::silent_too_long(c.silence, 15s), c.too_long) << ms;
    EXPECT_EQ(bridge::ide_answering(c.silence, 15s), c.answering) << ms;
  }
}

// The "ackId" and "error" of a heartbeat.
using Ack = std::pair<json, json>;

// One request thread started by the loop, as the loop handed it over.
struct Started {
  std::string mission;
  std::string action;
  std::string session;
  std::string request;
  friend bool operator==(const Started&, const Started&) = default;
};

class LoopTest : public LinkTest {
 protected:
  void SetUp() override {
    LinkTest::SetUp();
    memory_ = bridge::LoopMemory::starting_at(Clock::now());
    // Ticks run on the test's thread, so the record needs no lock; the real thread still runs.
    settings_.start_request = [this](app::App& app, State state, policy::Operation op,
                                     std::string session, std::string request) {
      started_.push_back({op.mission, op.action, session, request});
      bridge::start_request_thread(app, std::move(state), std::move(op), std::move(session),
                                   std::move(request));
    };
  }

  // Request threads use the application handle, which must outlive them: their results are
  // their last step.
  void TearDown() override {
    if (!started_.empty()) wait_for("result", started_.size());
  }

  void tick() { bridge::tick(app_, state(), memory_, settings_); }

  // Connected with a pending request for files, whole computer and terminal; the first tick
  // makes the grant. Its mission id.
  std::string connect_with_grant(const std::string& user) {
    connect(user);
    state().grant_request->set(request());
    tick();
    const auto grant = state().grant->get();
    EXPECT_TRUE(grant);
    return grant ? grant->mission : "";
  }

  static GrantRequest request() {
    GrantRequest out;
    out.files = true;
    out.terminal = true;
    out.terminal_auto = true;
    out.perimetre = policy::Perimetre::Poste;
    out.origins = {"https://example.com"};
    return out;
  }

  // A running task of the IDE on the grant, in the session `session`.
  void run_task(const std::string& session, const std::string& grant_id, json request = nullptr) {
    json task = {{"sessionId", session}, {"grantId", grant_id}};
    if (!request.is_null()) task["request"] = std::move(request);
    set_task(task);
  }
  // The next heartbeat answer, given whole by the test.
  void next_answer(const json& body) {
    fault({{"endpoint", "control"}, {"kind", "json"}, {"body", body}});
  }
  void queue_command(const json& command) { control_post("/commands", command); }

  json last_heartbeat() {
    const auto items = received("control");
    return items.empty() ? json() : items.back();
  }
  Ack last_ack() {
    const json body = last_heartbeat()["body"];
    return {body["ackId"], body["error"]};
  }

  bridge::LoopMemory memory_;
  bridge::LoopSettings settings_;
  std::vector<Started> started_;
};

TEST_F(LoopTest, NothingHappensWhileTheLinkIsNotActiveAndTheClocksStayFresh) {
  connect("u-idle");
  policy::Grant held;
  held.mission = "m-held";
  held.files = true;
  held.deadline = Clock::now() + 1h;
  state().grant->set(held);
  state().grant_request->set(request());
  memory_.last_good_answer = Clock::now() - 1h;
  memory_.last_heartbeat = Clock::now() - 1h;

  for (auto [connecte, actif] : {std::pair{false, true}, {true, false}, {false, false}}) {
    state().connecte->set(connecte);
    state().bridge_actif->set(actif);
    const auto before = Clock::now();
    tick();
    EXPECT_GE(memory_.last_good_answer, before);
    EXPECT_GE(memory_.last_heartbeat, before);
  }
  EXPECT_TRUE(received("control").empty());

  // The first tick after connection neither cancels for silence nor replaces the grant.
  state().connecte->set(true);
  state().bridge_actif->set(true);
  tick();
  ASSERT_EQ(received("control").size(), 1u);
  ASSERT_TRUE(state().grant->get());
  EXPECT_EQ(state().grant->get()->mission, "m-held");
  EXPECT_EQ(last_heartbeat()["body"]["grantId"], "m-held");
}

std::set<std::string> keys_of(const json& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items())
    out.insert(key);
  return out;
}

const std::set<std::string> kHeartbeatKeySet(kHeartbeatKeys.begin(), kHeartbeatKeys.end());

TEST_F(LoopTest, HeartbeatCarriesItsTwentyNineKeysWithAndWithoutALiveGrant) {
  connect("u-heartbeat");
  const auto dossier = bridge::dossier_autorisations(app_);
  ASSERT_TRUE(dossier) << dossier.error();
  const autorisations::Autorisation remembered{.racine = projet_,
                                               .label = "projet",
                                               .files = true,
                                               .browser_mcp = true,
                                               .origins = {"https://secret.example"},
                                               .perimetre = policy::Perimetre::Poste};
  ASSERT_TRUE(autorisations::ecrire(*dossier, "u-heartbeat", std::vector{remembered}));
  const auto root = sauvegardes(app_);
  ASSERT_TRUE(root) << root.error();
  fs::create_directories(*root / "m-old");
  ASSERT_TRUE(files::write_atomic(
      *root / "m-old" / "meta.json",
      jsonio::compact(
          json{{"accountId", "u-heartbeat"}, {"mission", "m-old"}, {"root", projet_.string()}})));
  ASSERT_TRUE(files::write_atomic(
      *root / "m-old" / "journal.json",
      jsonio::compact(
          json{{"entrees", json::array({json{{"op", "creation"}, {"path", "a.txt"}, {"at", 1}}})},
               {"version", 1}})));
  const json resume = {{"browser", false},  {"browserMcp", true},   {"documents", false},
                       {"files", true},     {"label", "projet"},    {"perimetre", "poste"},
                       {"terminal", false}, {"terminalAuto", false}};

  tick();

  json body = last_heartbeat()["body"];
  EXPECT_EQ(last_heartbeat()["problems"], json::array());
  EXPECT_EQ(keys_of(body), kHeartbeatKeySet);
  EXPECT_EQ(body["grantId"], "");
  for (const char* flag :
       {"browser", "browserMcp", "documents", "files", "terminal", "terminalAuto"})
    EXPECT_EQ(body[flag], false) << flag;
  EXPECT_EQ(body["origins"], json::array());
  EXPECT_EQ(body["perimetre"], "dossier");
  EXPECT_EQ(body["scheduled"], false);
  EXPECT_EQ(body["ackId"], "");
  EXPECT_EQ(body["error"], nullptr);
  EXPECT_EQ(body["availability"], availability::Availability{}.to_json());
  EXPECT_EQ(body["connectionId"], state().connection_id);
  EXPECT_EQ(body["folderLabel"], "projet");
  EXPECT_EQ(body["terminalCommands"], 0);
  EXPECT_EQ(body["autorisations"], json::array({resume}));
  ASSERT_EQ(body["journals"].size(), 1u);
  EXPECT_EQ(body["journals"][0]["mission"], "m-old");

  // A pending request outside its time window waits: no grant, "scheduled" true.
  state().availability->set(closed_schedule());
  state().grant_request->set(request());
  tick();
  EXPECT_FALSE(state().grant->get());
  body = last_heartbeat()["body"];
  EXPECT_EQ(body["scheduled"], true);
  EXPECT_EQ(body["availability"], closed_schedule().to_json());

  // Once the schedule allows, the tick makes the grant and reports it at once.
  state().availability->set(availability::Availability{});
  tick();
  const auto grant = state().grant->get();
  ASSERT_TRUE(grant);
  body = last_heartbeat()["body"];
  EXPECT_EQ(last_heartbeat()["problems"], json::array());
  EXPECT_EQ(keys_of(body), kHeartbeatKeySet);
  EXPECT_EQ(body["grantId"], grant->mission);
  EXPECT_EQ(body["files"], true);
  EXPECT_EQ(body["terminal"], true);
  EXPECT_EQ(body["terminalAuto"], true);
  EXPECT_EQ(body["documents"], false);
  EXPECT_EQ(body["browser"], false);
  EXPECT_EQ(body["browserMcp"], false);
  EXPECT_EQ(body["origins"], json::array({"https://example.com"}));
  EXPECT_EQ(body["perimetre"], "poste");
  EXPECT_EQ(body["scheduled"], false);
  EXPECT_EQ(body["autorisations"], json::array({resume}));
  ASSERT_EQ(body["journals"].size(), 1u);

  // A grant past its deadline is no longer live, even before the watchdog removes it.
  state().grant->with([](std::optional<policy::Grant>& held) { held->deadline = Clock::now(); });
  tick();
  body = last_heartbeat()["body"];
  EXPECT_EQ(keys_of(body), kHeartbeatKeySet);
  EXPECT_EQ(body["grantId"], "");
  EXPECT_EQ(body["files"], false);
  EXPECT_EQ(body["origins"], json::array());
  EXPECT_EQ(body["perimetre"], "dossier");
  EXPECT_EQ(state().grant->get()->mission, grant->mission);
}

// The scripted application, running a hook once at the next request for the data directory,
// which the heartbeat makes only to read the remembered folders.
class HookedApp : public ScriptedApp {
 public:
  using ScriptedApp::ScriptedApp;
  std::function<void()> on_data_dir;

  std::expected<fs::path, std::string> data_dir() override {
    if (on_data_dir) std::exchange(on_data_dir, nullptr)();
    return ScriptedApp::data_dir();
  }
};

TEST_F(LoopTest, TheHeartbeatTakesItsGrantViewBeforeItsJournalsAndRememberedFolders) {
  const std::string first = connect_with_grant("u-order");
  ASSERT_FALSE(first.empty());
  auto next = *state().grant->get();
  next.mission = uuid::new_v4();
  HookedApp app(dir_.path());
  // Another mission takes the grant's place while the remembered folders are read.
  app.on_data_dir = [&] { state().grant->set(next); };

  bridge::tick(app, state(), memory_, settings_);

  EXPECT_EQ(last_heartbeat()["body"]["grantId"], first);
  tick();
  EXPECT_EQ(last_heartbeat()["body"]["grantId"], next.mission);
}

TEST_F(LoopTest, ARunningTaskBindsItsSessionKeepsTheGrantAliveAndRunsEachRequestOnce) {
  const std::string grant_id = connect_with_grant("u-task");
  ASSERT_FALSE(grant_id.empty());
  const json list = {{"requestId", "r-1"}, {"action", "files.list"}, {"args", {{"path", "."}}}};
  run_task("s-1", grant_id, list);
  state().grant->with(
      [](std::optional<policy::Grant>& held) { held->deadline = Clock::now() + 1min; });
  // Without an activity limit the running time still adds up.
  state().activite_ms->set(1'000'000'000);
  memory_.last_heartbeat = Clock::now() - 1s;
  const auto before = Clock::now();

  tick();

  EXPECT_EQ(state().session_mission->get(), "s-1");
  EXPECT_GE(state().activite_ms->get(), 1'000'001'000u);
  ASSERT_TRUE(state().grant->get());
  EXPECT_GE(state().grant->get()->deadline, before + 60min);
  EXPECT_EQ(started_, (std::vector<Started>{{grant_id, "files.list", "s-1", "r-1"}}));

  // The same request again in the same session is not run twice; under a new session it is.
  const json again = {
      {"sessionId", "s-1"}, {"status", "running"}, {"grantId", grant_id}, {"request", list}};
  next_answer({{"task", again}});
  tick();
  EXPECT_EQ(started_.size(), 1u);
  json renewed = again;
  renewed["sessionId"] = "s-2";
  next_answer({{"task", renewed}});
  tick();
  EXPECT_EQ(state().session_mission->get(), "s-2");
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_EQ(started_[1], (Started{grant_id, "files.list", "s-2", "r-1"}));

  const auto results = wait_for("result", 2);
  ASSERT_EQ(results.size(), 2u);
  std::set<std::string> sessions;
  for (const json& result : results) {
    EXPECT_EQ(result["problems"], json::array());
    EXPECT_EQ(result["body"]["requestId"], "r-1");
    EXPECT_EQ(result["body"]["result"]["ok"], true) << result["text"];
    EXPECT_NE(result["text"].get<std::string>().find("notes.txt"), std::string::npos);
    sessions.insert(result["body"]["sessionId"].get<std::string>());
  }
  EXPECT_EQ(sessions, (std::set<std::string>{"s-1", "s-2"}));
  EXPECT_TRUE(received("cancel").empty());
}

TEST_F(LoopTest, ARunningReportForAnExpiredGrantChangesNothing) {
  const std::string grant_id = connect_with_grant("u-expired");
  const auto expired = Clock::now();
  state().grant->with([&](std::optional<policy::Grant>& held) { held->deadline = expired; });
  run_task("s-1", grant_id,
           {{"requestId", "r-1"}, {"action", "files.list"}, {"args", {{"path", "."}}}});
  memory_.last_heartbeat = Clock::now() - 1s;

  tick();

  EXPECT_EQ(last_heartbeat()["body"]["grantId"], "");
  EXPECT_EQ(state().grant->get()->deadline, expired);
  EXPECT_EQ(state().activite_ms->get(), 0u);
  EXPECT_FALSE(state().session_mission->get());
  EXPECT_TRUE(started_.empty());
}

TEST_F(LoopTest, WithoutALiveGrantNoRunningTimeIsCounted) {
  connect("u-no-grant");
  // Closed, so that no grant is made; with a limit, so that counted time would drop the request.
  availability::Availability schedule = closed_schedule();
  schedule.activeMinutes = 1;
  state().availability->set(schedule);
  state().grant_request->set(request());
  state().activite_ms->set(59'999);
  set_task({{"sessionId", "s-1"}});
  memory_.last_heartbeat = Clock::now() - 1s;

  tick();

  const auto answer = jsonio::parse(last_heartbeat()["answer"].get<std::string>());
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["task"]["status"], "running");
  EXPECT_EQ((*answer)["task"]["grantId"], "");
  EXPECT_EQ(state().activite_ms->get(), 59'999u);
  EXPECT_TRUE(state().grant_request->get());
}

TEST_F(LoopTest, AckIdAndErrorAreRepeatedUntilAGoodAnswerWithoutACommand) {
  connect("u-ack");
  queue_command({{"id", "c-1"}, {"action", "frobnicate"}});

  tick();
  EXPECT_EQ(last_ack(), Ack("", nullptr));
  fault({{"endpoint", "control"}, {"kind", "status"}});
  tick();
  EXPECT_EQ(last_ack(), Ack("c-1", "Commande de configuration inconnue"));
  EXPECT_EQ(last_heartbeat()["status"], 500);
  tick();
  EXPECT_EQ(last_ack(), Ack("c-1", "Commande de configuration inconnue"));
  tick();
  EXPECT_EQ(last_ack(), Ack("", nullptr));
  EXPECT_EQ(received("control").size(), 4u);
  const json commands = control_get("/commands");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]["state"], "acked");
  EXPECT_EQ(commands[0]["error"], "Commande de configuration inconnue");

  // A command that succeeds is acknowledged with a null error; a "command" that is not an
  // object is no command.
  queue_command({{"id", "c-2"}, {"action", "stop"}});
  tick();
  next_answer({{"command", "stop"}});
  tick();
  EXPECT_EQ(last_ack(), Ack("c-2", nullptr));
  tick();
  EXPECT_EQ(last_ack(), Ack("", nullptr));
}

TEST_F(LoopTest, AnAnswerWithACommandCountsRunningTimeButBindsAndRunsNothing) {
  const std::string grant_id = connect_with_grant("u-command-task");
  run_task("s-1", grant_id,
           {{"requestId", "r-1"}, {"action", "files.list"}, {"args", {{"path", "."}}}});
  queue_command({{"id", "c-1"}, {"action", "frobnicate"}});
  memory_.last_heartbeat = Clock::now() - 1s;
  const auto before = Clock::now();

  tick();

  EXPECT_GE(state().activite_ms->get(), 1000u);
  EXPECT_GE(state().grant->get()->deadline, before + 60min);
  EXPECT_FALSE(state().session_mission->get());
  EXPECT_TRUE(started_.empty());
  next_answer(json::object());
  tick();
  EXPECT_EQ(last_ack(), Ack("c-1", "Commande de configuration inconnue"));
}

TEST_F(LoopTest, ATaskThatStopsRunningUnbindsAndAnAnswerWithoutTaskSessionCancelsOnce) {
  const std::string grant_id = connect_with_grant("u-unbind");
  run_task("s-1", grant_id);
  tick();
  ASSERT_EQ(state().session_mission->get(), "s-1");

  // Done: the session is unbound, nothing is stopped and nothing is sent.
  change_task({{"status", "done"}});
  tick();
  EXPECT_FALSE(state().session_mission->get());
  ASSERT_TRUE(state().grant->get());
  EXPECT_EQ(state().grant->get()->mission, grant_id);
  change_task({{"status", "running"}});
  tick();
  ASSERT_EQ(state().session_mission->get(), "s-1");

  next_answer({{"task", {{"status", "running"}, {"grantId", grant_id}}}});
  tick();
  EXPECT_FALSE(state().grant->get());
  EXPECT_FALSE(state().session_mission->get());
  // The pending request stays, so the next tick makes a new grant; no second cancel goes out.
  tick();
  ASSERT_TRUE(state().grant->get());
  EXPECT_NE(state().grant->get()->mission, grant_id);
  const auto cancels = received("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["text"], R"({"sessionId":"s-1"})");
  EXPECT_EQ(cancels[0]["problems"], json::array());
}

TEST_F(LoopTest, SilencePastTheLimitCancelsAndNoGrantIsMadeUntilTheIdeAnswersAgain) {
  const std::string first = connect_with_grant("u-silence");
  run_task("s-1", first);
  tick();
  ASSERT_EQ(state().session_mission->get(), "s-1");
  fault({{"endpoint", "control"}, {"kind", "drop"}});
  fault({{"endpoint", "control"}, {"kind", "status"}, {"count", 2}});

  const auto last_good = memory_.last_good_answer;
  tick();
  EXPECT_EQ(memory_.last_good_answer, last_good);
  ASSERT_TRUE(state().grant->get());
  EXPECT_TRUE(received("cancel").empty());

  // The silence clock as it stands once the limit has passed without a good answer.
  memory_.last_good_answer = Clock::now() - settings_.silence_limit - 1ms;
  tick();
  EXPECT_FALSE(state().grant->get());
  EXPECT_FALSE(state().session_mission->get());
  tick();
  EXPECT_FALSE(state().grant->get());
  EXPECT_TRUE(state().grant_request->get());
  // The IDE answers again; the grant waits for the tick after.
  tick();
  EXPECT_FALSE(state().grant->get());
  tick();
  ASSERT_TRUE(state().grant->get());
  EXPECT_NE(state().grant->get()->mission, first);

  std::vector<json> statuses;
  for (const json& item : received("control"))
    statuses.push_back(item["status"]);
  EXPECT_EQ(statuses, (std::vector<json>{200, 200, nullptr, 500, 500, 200, 200}));
  const auto cancels = received("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["body"]["sessionId"], "s-1");
}

TEST_F(LoopTest, TheActivityLimitCancelsDropsTheRequestAndIgnoresTheRestOfTheAnswer) {
  availability::Availability schedule;
  schedule.activeMinutes = 1;
  state().availability->set(schedule);
  const std::string grant_id = connect_with_grant("u-activity");
  run_task("s-1", grant_id);
  tick();
  ASSERT_EQ(state().session_mission->get(), "s-1");
  ASSERT_TRUE(state().grant->get());

  // Just under the limit; the next report of running time reaches it.
  state().activite_ms->set(59'000);
  memory_.last_heartbeat = Clock::now() - 1s;
  queue_command({{"id", "c-ignored"}, {"action", "frobnicate"}});
  control_post("/requests",
               {{"requestId", "r-ignored"}, {"action", "files.list"}, {"args", {{"path", "."}}}});
  tick();

  const auto answer = jsonio::parse(last_heartbeat()["answer"].get<std::string>());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("command"));
  EXPECT_EQ((*answer)["task"]["request"]["requestId"], "r-ignored");
  EXPECT_GE(state().activite_ms->get(), 60'000u);
  EXPECT_FALSE(state().grant->get());
  EXPECT_FALSE(state().grant_request->get());
  EXPECT_FALSE(state().session_mission->get());
  EXPECT_TRUE(started_.empty());
  const auto cancels = received("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["body"]["sessionId"], "s-1");

  // No request is left to make a grant from, and the command was never applied.
  tick();
  EXPECT_FALSE(state().grant->get());
  EXPECT_EQ(last_ack(), Ack("", nullptr));
}

TEST_F(LoopTest, AfterTheStopCommandTheNextTickMakesANewGrant) {
  const std::string first = connect_with_grant("u-stop");
  run_task("s-1", first);
  tick();
  ASSERT_EQ(state().session_mission->get(), "s-1");
  queue_command({{"id", "c-stop"}, {"action", "stop"}});

  tick();
  EXPECT_FALSE(state().grant->get());
  EXPECT_FALSE(state().session_mission->get());
  const auto cancels = received("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["body"]["sessionId"], "s-1");

  tick();
  const auto grant = state().grant->get();
  ASSERT_TRUE(grant);
  EXPECT_NE(grant->mission, first);
  const json body = last_heartbeat()["body"];
  EXPECT_EQ(body["grantId"], grant->mission);
  EXPECT_EQ(body["ackId"], "c-stop");
  EXPECT_EQ(body["error"], nullptr);
}

}  // namespace
