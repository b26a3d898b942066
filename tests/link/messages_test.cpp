/*
 * Tests how the link's messages are read from and written to JSON. Small free helpers are checked
 * case by case: the folder label, the lenient field readers, the command, request, task and answer
 * readers, the result bodies, and the session and capability checks. The heartbeat (Battement) is
 * tested through a fixture that gives each test a fresh State with a folder and a command count
 * already set. Those heartbeat tests pin the key order, how grant fields look with and without a
 * live grant, the order in which the caller's callbacks run, and that the spliced body is the same
 * text as the compact tree.
 */
#include "link/messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "link/closed_schedule.h"
#include "link/heartbeat_keys.h"
#include "link/ide_api.h"
#include "platform/json.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every expected string below lists object keys in sorted order, as the compact form of a json
// object writes them, so these literals must keep that order.
std::string compact(const json& value) {
  return jsonio::compact(value);
}

json parsed(const std::string& text) {
  // value() throws when the text does not parse, so a typo in a test literal fails the test loudly
  // rather than comparing against an empty value.
  return jsonio::parse(text).value();
}

// Every capability is on and the perimetre is Poste, so a live grant differs from the no-grant
// heartbeat in every grant field. The origins are deliberately unsorted (b before a) so tests can
// see that their order is kept.
policy::Grant grant_until(Clock::time_point deadline) {
  policy::Grant grant;
  grant.mission = "m-1";
  grant.racine = "/home/u/projet";
  grant.origins = {"https://b.example", "https://a.example"};
  grant.deadline = deadline;
  grant.files = true;
  grant.documents = true;
  grant.browser = true;
  grant.browser_mcp = true;
  grant.terminal = true;
  grant.terminal_auto = true;
  grant.perimetre = policy::Perimetre::Poste;
  return grant;
}

// A trailing slash, a doubled slash or a trailing "." still give "projet". The root, "/home/.."
// and "." give an empty label, as does no folder. A byte that is not valid UTF-8 comes out as the
// replacement bytes the case lists, not as the raw byte.
TEST(FolderLabel, IsTheLastNameOfThePath) {
  const struct {
    std::optional<fs::path> dossier;
    std::string label;
  } cases[] = {
      {std::nullopt, ""},
      {fs::path("/home/u/projet"), "projet"},
      {fs::path("/home/u/projet/"), "projet"},
      {fs::path("/home/u//projet/."), "projet"},
      {fs::path("/"), ""},
      {fs::path("/home/.."), ""},
      {fs::path("."), ""},
      {fs::path("/tmp/caf\xc3\xa9"), "caf\xc3\xa9"},
      {fs::path("/tmp/a\xff"), "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    // The path is streamed so that a failure shows which case broke.
    EXPECT_EQ(folder_label(c.dossier), c.label) << (c.dossier ? c.dossier->string() : "none");
  }
}

// Only a JSON true reads as true: the string "true", the number 1 and null all read as false. A
// string is returned only from a JSON string; any other type reads as absent, the same as a
// missing key.
TEST(Lenient, NonBooleansReadAsFalseAndNonStringsAsAbsent) {
  const json object =
      parsed(R"({"t":true,"f":false,"s":"true","n":1,"z":null,"str":"x","num":2,"arr":["x"]})");
  EXPECT_TRUE(lenient::boolean(object, "t"));
  for (const char* key : {"f", "s", "n", "z", "missing"}) {
    EXPECT_FALSE(lenient::boolean(object, key)) << key;
  }
  EXPECT_EQ(lenient::string(object, "str"), "x");
  for (const char* key : {"num", "arr", "z", "t", "missing"}) {
    EXPECT_EQ(lenient::string(object, key), std::nullopt) << key;
  }
  // The key "0" is not taken as an index into an array, and a non-object value yields false or
  // absent, never a throw.
  EXPECT_FALSE(lenient::boolean(json::array({true}), "0"));
  EXPECT_EQ(lenient::string(json("x"), "x"), std::nullopt);
}

// The wire names are camelCase even though the struct fields are snake_case.
TEST(RapportPresence, WrittenForm) {
  const RapportPresence rapport{
      .connection_id = "c-1", .folder_label = "projet", .mission_active = true};
  EXPECT_EQ(compact(rapport.to_json()),
            R"({"connectionId":"c-1","folderLabel":"projet","missionActive":true})");
}

// The mission counts as active only while the grant's deadline lies ahead. With no grant, or a
// deadline 1ms past, it is inactive, while the label still comes from the folder.
TEST(RapportPresence, MissionIsActiveOnlyBeforeTheDeadline) {
  const struct {
    std::optional<Clock::duration> deadline_in;
    bool active;
  } cases[] = {{std::nullopt, false}, {1h, true}, {-1ms, false}};
  for (const auto& c : cases) {
    // A new State is built for each case so that a grant set by one case cannot leak into the
    // next.
    State state = State::create("https://ide.example");
    state.dossier->set(fs::path("/home/u/projet"));
    if (c.deadline_in) state.grant->set(grant_until(Clock::now() + *c.deadline_in));

    const auto rapport = RapportPresence::from_state(state);

    EXPECT_EQ(rapport.mission_active, c.active);
    EXPECT_EQ(rapport.connection_id, state.connection_id);
    EXPECT_EQ(rapport.folder_label, "projet");
  }
}

// The summary keeps the flags, the label and the perimetre but drops racine and origins, so a
// remembered folder's path never goes on the wire.
TEST(ResumeAutorisation, LeavesOutThePathAndTheOrigins) {
  const autorisations::Autorisation entry{
      .racine = "/home/u/secret",
      .label = "secret",
      .files = true,
      .documents = false,
      .browser = false,
      .browser_mcp = true,
      .origins = {"https://a.example"},
      .terminal = true,
      .terminal_auto = false,
      .perimetre = policy::Perimetre::Poste,
  };
  const std::string expected =
      R"({"browser":false,"browserMcp":true,"documents":false,"files":true,"label":"secret",)"
      R"("perimetre":"poste","terminal":true,"terminalAuto":false})";
  EXPECT_EQ(compact(ResumeAutorisation::from(entry).to_json()), expected);
  // Both ways of building the summary must produce byte-identical text.
  EXPECT_EQ(compact(bridge::resume_autorisation(entry)), expected);
  auto folder_only = entry;
  folder_only.perimetre = policy::Perimetre::Dossier;
  // The perimetre is written in lower case: "poste" for Poste, "dossier" for Dossier.
  EXPECT_EQ(bridge::resume_autorisation(folder_only)["perimetre"], "dossier");
}

// The heartbeat of a state with no live grant, as every field should read.
json heartbeat_without_grant(const State& state, std::uint32_t commands) {
  json expected = json::object();
  expected["accessVersion"] = 1;
  expected["ackId"] = "";
  expected["autorisations"] = json::array();
  expected["availability"] =
      parsed(R"({"activeMinutes":0,"days":[0,1,2,3,4],"end":1020,"from":0,"idleMinutes":60,)"
             R"("mode":"always","start":480,"until":0})");
  expected["browser"] = false;
  expected["browserMcp"] = false;
  expected["browserVersion"] = 2;
  expected["channel"] = "companion";
  expected["connectionId"] = state.connection_id;
  expected["desktopClientVersion"] = 5;
  expected["documents"] = false;
  expected["error"] = nullptr;
  expected["excelLargeVersion"] = 2;
  expected["files"] = false;
  expected["folderLabel"] = "projet";
  expected["grantId"] = "";
  expected["journals"] = json::array();
  expected["macroVersion"] = 1;
  expected["mcpLocalVersion"] = 1;
  expected["officeExpertVersion"] = 1;
  expected["officeVersion"] = 1;
  expected["origins"] = json::array();
  expected["perimetre"] = "dossier";
  expected["scheduled"] = false;
  expected["terminal"] = false;
  expected["terminalAuto"] = false;
  expected["terminalCommands"] = commands;
  expected["terminalLimit"] = 200;
  expected["terminalVersion"] = 2;
  return expected;
}

// The constructor sets the folder to projet and commandes_pc to 3, which is why the tests pass 3
// to the baseline.
class BattementTest : public ::testing::Test {
 protected:
  BattementTest() : state(State::create("https://ide.example")) {
    state.dossier->set(fs::path("/home/u/projet"));
    state.commandes_pc->set(3);
  }

  // Empty callbacks are passed, so journals and autorisations come out as empty arrays. The
  // default tick and acknowledgement give an empty ackId and a null error.
  json heartbeat(const availability::Availability& tick = {}, Acquittement ack = {}) {
    return Battement::from_state(state, tick, std::move(ack), {}, {}).to_json();
  }

  State state;
};

// Key order is checked both without a grant and with a live grant, so a live grant must not add,
// drop or reorder keys.
TEST_F(BattementTest, TwentyNineKeysInByteOrder) {
  const std::vector<std::string>& keys = kHeartbeatKeys;
  for (const bool live : {false, true}) {
    if (live) state.grant->set(grant_until(Clock::now() + 1h));
    const std::string text = compact(heartbeat());
    // The text is parsed into ordered_json because it keeps keys in the order they appear. A plain
    // json would sort them and hide any misordering.
    const ordered_json wire = ordered_json::parse(text);
    std::vector<std::string> found;
    for (const auto& [key, value] : wire.items())
      found.push_back(key);
    EXPECT_EQ(found, keys) << "live grant: " << live;
    // The nested availability object must also appear in the text with its own keys sorted.
    EXPECT_TRUE(text.find(R"("availability":{"activeMinutes":0,"days":[0,1,2,3,4],"end":1020,)"
                          R"("from":0,"idleMinutes":60,"mode":"always","start":480,"until":0})") !=
                std::string::npos)
        << text;
  }
}

TEST_F(BattementTest, WithoutAGrantEveryGrantValueIsEmpty) {
  EXPECT_EQ(heartbeat(), heartbeat_without_grant(state, 3));
}

// A grant whose deadline passed 1ms ago must give exactly the no-grant heartbeat, not a partly
// filled one.
TEST_F(BattementTest, AGrantPastItsDeadlineCountsAsNone) {
  state.grant->set(grant_until(Clock::now() - 1ms));
  EXPECT_EQ(heartbeat(), heartbeat_without_grant(state, 3));
}

// A live grant changes only grantId (taken from the mission), the six flags, perimetre and
// origins. Every other key must equal the baseline.
TEST_F(BattementTest, ALiveGrantShowsItsMissionCapabilitiesAndOrigins) {
  state.grant->set(grant_until(Clock::now() + 1h));
  json expected = heartbeat_without_grant(state, 3);
  expected["grantId"] = "m-1";
  for (const char* flag :
       {"files", "documents", "browser", "browserMcp", "terminal", "terminalAuto"}) {
    expected[flag] = true;
  }
  expected["perimetre"] = "poste";
  expected["origins"] = {"https://b.example", "https://a.example"};
  EXPECT_EQ(heartbeat(), expected);
}

// The journals callback returns text that ends up in the journals key as the same JSON. The
// folders callback supplies the autorisations. Availability comes from the state, not from the
// tick argument.
TEST_F(BattementTest, CarriesTheCallersValues) {
  autorisations::Autorisation entry;
  entry.label = "projet";
  const json journals = parsed(R"([{"mission":"m-0"}])");
  availability::Availability schedule;
  schedule.idleMinutes = 5;
  state.availability->set(schedule);

  const json out = Battement::from_state(
                       state, {}, {}, [&] { return compact(journals); },
                       [&] { return std::vector{ResumeAutorisation::from(entry)}; })
                       .to_json();

  ASSERT_EQ(out["autorisations"].size(), 1u);
  EXPECT_EQ(out["autorisations"][0]["label"], "projet");
  EXPECT_EQ(out["journals"], journals);
  EXPECT_EQ(out["availability"]["idleMinutes"], 5);
}

// The grant is read before either callback runs: the journals callback swaps in m-2, yet grantId
// stays m-1. The callbacks run journals first, then folders. Availability is read after both, so
// idleMinutes 5, set inside the folders callback, does appear.
TEST_F(BattementTest, GrantViewFirstThenJournalsAndFoldersThenTheSchedule) {
  state.grant->set(grant_until(Clock::now() + 1h));
  auto next = grant_until(Clock::now() + 1h);
  next.mission = "m-2";
  availability::Availability schedule;
  schedule.idleMinutes = 5;
  std::vector<std::string> gathered;

  const json out = Battement::from_state(
                       state, {}, {},
                       [&] {
                         gathered.push_back("journals");
                         state.grant->set(next);
                         return std::string("[]");
                       },
                       [&] {
                         gathered.push_back("remembered folders");
                         state.availability->set(schedule);
                         return std::vector<ResumeAutorisation>{};
                       })
                       .to_json();

  EXPECT_EQ(gathered, (std::vector<std::string>{"journals", "remembered folders"}));
  EXPECT_EQ(out["grantId"], "m-1");
  EXPECT_EQ(out["availability"]["idleMinutes"], 5);
}

// The body is written with the journals' text spliced in; it must read exactly as the compact
// form of the whole tree, whatever the other keys hold.
TEST_F(BattementTest, TheBodyIsTheCompactFormByteForByte) {
  // The label holds non-ASCII text and the folder path has a lone high byte. The ack id and the
  // error contain quotes and a fragment that looks like the journals key, so splicing must not be
  // fooled by escaped text.
  autorisations::Autorisation entry;
  entry.label = "Données « été »";
  const std::string journals =
      compact(parsed(R"([{"apercu":[{"from":null,"op":"move","path":"a\"b","to":"é"}],)"
                     R"("creations":0,"deplacements":1,"dossier":"/p","mission":"m-0",)"
                     R"("modifications":0,"suppressions":0,"total":1},{"mission":"m-1"}])"));
  state.dossier->set(fs::path("/home/u/caf\xe9"));
  // Written over a buffer kept from a longer body, as the loop does, the text is the same.
  std::string kept(100000, '#');
  for (const bool live : {false, true}) {
    if (live) state.grant->set(grant_until(Clock::now() + 1h));
    // Both an empty journals array and a nested journals text with escapes are spliced, with and
    // without a live grant.
    for (const std::string& text : {std::string("[]"), journals}) {
      const Battement battement = Battement::from_state(
          state, {}, {.ack_id = "c-\"1\"", .error = "journals\":[]"}, [&] { return text; },
          [&] { return std::vector{ResumeAutorisation::from(entry)}; });
      EXPECT_EQ(battement.body(), compact(battement.to_json()));
      // The journals text is carried through unchanged as JSON: parsing it again gives the same
      // value that to_json holds.
      EXPECT_EQ(battement.to_json()["journals"], parsed(text));
      battement.write_body(kept);
      EXPECT_EQ(kept, battement.body());
    }
  }
}

// With no acknowledgement, ackId is the empty string and error is null. An id without an error
// still writes null, and an error is written as its text.
TEST_F(BattementTest, AcknowledgementAndErrorNullOrText) {
  const struct {
    Acquittement ack;
    std::string ack_id;
    json error;
  } cases[] = {
      {{}, "", nullptr},
      {{.ack_id = "c-1", .error = std::nullopt}, "c-1", nullptr},
      {{.ack_id = "c-2", .error = "Sélection annulée"}, "c-2", "Sélection annulée"},
  };
  for (const auto& c : cases) {
    const json out = heartbeat({}, c.ack);
    EXPECT_EQ(out["ackId"], c.ack_id);
    EXPECT_EQ(out["error"], c.error);
  }
  // null is written as a literal in the compact body, not left out.
  EXPECT_NE(compact(heartbeat()).find(R"("error":null)"), std::string::npos);
}

// scheduled is true only when a request is pending, no live grant exists and the tick is closed.
// An expired grant counts as none, so it still gives true, while a live grant, an open tick or no
// pending request give false.
TEST_F(BattementTest, ScheduledOnlyWhenAPendingRequestWaitsForItsWindow) {
  const struct {
    std::optional<Clock::duration> deadline_in;
    bool pending;
    bool open;
    bool scheduled;
  } cases[] = {
      {std::nullopt, true, false, true},   {std::nullopt, true, true, false},
      {std::nullopt, false, false, false}, {1h, true, false, false},
      {-1ms, true, false, true},
  };
  for (const auto& c : cases) {
    // The grant and the request are both reset on every case because the fixture's state is shared
    // across loop iterations.
    state.grant->set(c.deadline_in ? std::optional(grant_until(Clock::now() + *c.deadline_in))
                                   : std::nullopt);
    state.grant_request->set(c.pending ? std::optional(GrantRequest{}) : std::nullopt);
    // A default-constructed Availability counts as an open window here.
    const auto tick = c.open ? availability::Availability{} : closed_schedule();
    EXPECT_EQ(heartbeat(tick)["scheduled"], c.scheduled)
        << "grant: " << c.deadline_in.has_value() << " pending: " << c.pending
        << " open: " << c.open;
  }
}

// The id is kept only when it is a string, and otherwise reads as empty. The action must match one
// of the six names exactly: a change of case, a trailing space, an unknown word, a non-string or a
// missing action all give no action.
TEST(CommandeConfiguration, ReadingRules) {
  using Action = CommandeConfiguration::Action;
  const struct {
    std::string command;
    std::string id;
    std::optional<Action> action;
  } cases[] = {
      {R"({"id":"c-1","action":"stop"})", "c-1", Action::stop},
      {R"({"id":"","action":"keep"})", "", Action::keep},
      {R"({"id":7,"action":"undo"})", "", Action::undo},
      {R"({"action":"folder"})", "", Action::folder},
      {R"({"id":"c","action":"oublier"})", "c", Action::oublier},
      {R"({"id":"c","action":"authorize"})", "c", Action::authorize},
      {R"({"id":"c","action":"Stop"})", "c", std::nullopt},
      {R"({"id":"c","action":"stop "})", "c", std::nullopt},
      {R"({"id":"c","action":"effacer"})", "c", std::nullopt},
      {R"({"id":"c","action":3})", "c", std::nullopt},
      {R"({"id":"c"})", "c", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto command = CommandeConfiguration::read(parsed(c.command));
    EXPECT_EQ(command.id, c.id) << c.command;
    EXPECT_EQ(command.action, c.action) << c.command;
  }
  EXPECT_EQ(kCommandeInconnue, "Commande de configuration inconnue");
}

// The args are read leniently. A non-string origin is dropped from the list, while args that are
// not an object, or fields of the wrong type, read as absent, false or null, and the request is
// then the default GrantRequest.
TEST(CommandeConfiguration, ArgumentsReadLeniently) {
  const auto full = CommandeConfiguration::read(
      parsed(R"({"action":"authorize","args":{"mission":"m-1","label":"projet","desktop":true,)"
             R"("availability":{"mode":"always"},"terminal":true,"terminalAuto":true,)"
             R"("perimetre":"poste","origins":["https://a.example",3]}})"));
  EXPECT_EQ(full.mission(), "m-1");
  EXPECT_EQ(full.label(), "projet");
  EXPECT_TRUE(full.desktop());
  EXPECT_EQ(full.availability(), parsed(R"({"mode":"always"})"));
  const GrantRequest demande = full.demande();
  EXPECT_TRUE(demande.terminal && demande.terminal_auto);
  EXPECT_EQ(demande.perimetre, policy::Perimetre::Poste);
  EXPECT_EQ(demande.origins, std::vector<std::string>{"https://a.example"});

  for (const char* text :
       {R"({"action":"keep"})", R"({"action":"keep","args":"m-1"})",
        R"({"action":"keep","args":{"mission":1,"label":null,"desktop":"true"}})"}) {
    const auto bare = CommandeConfiguration::read(parsed(text));
    EXPECT_EQ(bare.mission(), std::nullopt) << text;
    EXPECT_EQ(bare.label(), std::nullopt) << text;
    EXPECT_FALSE(bare.desktop()) << text;
    EXPECT_TRUE(bare.availability().is_null()) << text;
    EXPECT_EQ(bare.demande(), GrantRequest{}) << text;
  }
}

// A request is kept only with a string requestId, and the input must be an object. A non-string
// action reads as empty. args keeps any JSON type and is null when missing.
TEST(Requete, NeedsAStringRequestId) {
  const struct {
    std::string request;
    std::optional<std::string> id;
    std::string action;
    json args;
  } cases[] = {
      {R"({"requestId":"r-1","action":"files.read","args":{"path":"a"}})", "r-1", "files.read",
       parsed(R"({"path":"a"})")},
      {R"({"requestId":"r-2"})", "r-2", "", nullptr},
      {R"({"requestId":"r-3","action":4,"args":[1]})", "r-3", "", parsed("[1]")},
      {R"({"requestId":5,"action":"files.read"})", std::nullopt, "", nullptr},
      {R"({"action":"files.read"})", std::nullopt, "", nullptr},
      {R"("r-1")", std::nullopt, "", nullptr},
  };
  for (const auto& c : cases) {
    const auto request = Requete::read(parsed(c.request));
    ASSERT_EQ(request.has_value(), c.id.has_value()) << c.request;
    if (!request) continue;
    EXPECT_EQ(request->request_id, *c.id);
    EXPECT_EQ(request->action, c.action);
    EXPECT_EQ(request->args, c.args);
    // operation copies the action and args and takes the mission from its argument, not from the
    // request.
    const auto op = request->operation("m-9");
    EXPECT_EQ(op.mission, "m-9");
    EXPECT_EQ(op.action, c.action);
    EXPECT_EQ(op.args, c.args);
  }
}

// A task needs a string sessionId. running() holds only for the exact status "running". grantId is
// kept only as a string, and an empty string is kept. request is kept only when it reads as a
// request with a string id.
TEST(Tache, NeedsAStringSessionId) {
  const auto task = Tache::read(parsed(
      R"({"sessionId":"s-1","status":"running","grantId":"m-1","request":{"requestId":"r-1"}})"));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->session_id, "s-1");
  EXPECT_TRUE(task->running());
  EXPECT_EQ(task->grant_id, "m-1");
  ASSERT_TRUE(task->request);
  EXPECT_EQ(task->request->request_id, "r-1");

  const struct {
    std::string task;
    bool present;
    bool running;
    std::optional<std::string> grant_id;
    bool request;
  } cases[] = {
      {R"({"sessionId":"s","status":"Running","grantId":3})", true, false, std::nullopt, false},
      {R"({"sessionId":"s","status":"running ","request":{"requestId":1}})", true, false,
       std::nullopt, false},
      {R"({"sessionId":"s","status":true,"grantId":""})", true, false, "", false},
      {R"({"sessionId":1,"status":"running","grantId":"m-1"})", false, false, std::nullopt, false},
      {R"({"status":"running"})", false, false, std::nullopt, false},
      {R"(["s"])", false, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto read = Tache::read(parsed(c.task));
    ASSERT_EQ(read.has_value(), c.present) << c.task;
    if (!read) continue;
    EXPECT_EQ(read->running(), c.running) << c.task;
    EXPECT_EQ(read->grant_id, c.grant_id) << c.task;
    EXPECT_EQ(read->request.has_value(), c.request) << c.task;
  }
}

// command is kept only when it is an object, even an empty one. task is kept only when its
// sessionId is a string. Unknown keys are ignored, and a non-object answer yields neither.
TEST(ReponseControle, TakesAnObjectCommandAndATaskWithASession) {
  const struct {
    std::string answer;
    bool command;
    bool task;
  } cases[] = {
      {R"({})", false, false},
      {R"({"command":{"id":"c","action":"stop"},"task":{"sessionId":"s"},"other":1})", true, true},
      {R"({"command":"stop","task":{"sessionId":2}})", false, false},
      {R"({"command":null,"task":null})", false, false},
      {R"({"command":[{"action":"stop"}]})", false, false},
      {R"({"command":{}})", true, false},
      {R"([{"command":{}}])", false, false},
      {R"("ok")", false, false},
  };
  for (const auto& c : cases) {
    const auto answer = ReponseControle::read(parsed(c.answer));
    EXPECT_EQ(answer.command.has_value(), c.command) << c.answer;
    EXPECT_EQ(answer.task.has_value(), c.task) << c.answer;
  }
}

// Success wraps the value under data with ok true, and failure puts the text under error with ok
// false. result_body adds requestId and sessionId around the result, and cancel_body carries only
// the session.
TEST(Resultat, SuccessAndFailureForms) {
  const Resultat ok{json{{"written", 2}}};
  const Resultat failed{std::unexpected(std::string("Échec local"))};
  EXPECT_EQ(compact(ok.to_json()), R"({"data":{"written":2},"ok":true})");
  EXPECT_EQ(compact(failed.to_json()), R"({"error":"Échec local","ok":false})");
  EXPECT_EQ(compact(result_body("r-1", failed, "s-1")),
            R"({"requestId":"r-1","result":{"error":"Échec local","ok":false},"sessionId":"s-1"})");
  EXPECT_EQ(compact(cancel_body("s-1")), R"({"sessionId":"s-1"})");
}

// The cookie header rejects newline, carriage return, NUL, other control bytes and DEL, but allows
// tab. The jar form adds Path, Secure and HttpOnly. The expiry form is the same cookie, empty,
// with Max-Age=0.
TEST(AuthCookie, HeaderAndJarForms) {
  EXPECT_EQ(ide_api::cookie_header("abc"), "vellora_auth=abc");
  EXPECT_EQ(ide_api::cookie_header("a\tb"), "vellora_auth=a\tb");
  for (const std::string& value :
       std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x1f", "a\x7f"}) {
    EXPECT_EQ(ide_api::cookie_header(value), std::nullopt);
  }
  EXPECT_EQ(ide_api::cookie_jar_form("abc"), "vellora_auth=abc; Path=/; Secure; HttpOnly");
  EXPECT_EQ(ide_api::kCookieExpiry, "vellora_auth=; Path=/; Secure; HttpOnly; Max-Age=0");
  // The page URL is the base address with /ide appended.
  EXPECT_EQ(ide_api::ide_page_url(State::create("https://ide.example")), "https://ide.example/ide");
}

// A session is accepted only with a string userId of 1 to 128 bytes and authenticated being
// boolean true. A non-string email reads as empty. A non-object answer or a transport error gives
// no session.
TEST(SessionAnswer, AcceptedOnlyWithAnIdOfOneTo128BytesAndTrueAuthenticated) {
  const std::string id128(128, 'u');
  const struct {
    std::expected<json, std::string> answer;
    std::optional<std::string> user_id;
    std::string email;
  } cases[] = {
      {json{{"userId", "u-1"}, {"authenticated", true}, {"email", "a@b.c"}}, "u-1", "a@b.c"},
      {json{{"userId", id128}, {"authenticated", true}}, id128, ""},
      {json{{"userId", "u-1"}, {"authenticated", true}, {"email", 3}}, "u-1", ""},
      {json{{"userId", id128 + "u"}, {"authenticated", true}}, std::nullopt, ""},
      {json{{"userId", ""}, {"authenticated", true}}, std::nullopt, ""},
      {json{{"userId", 12}, {"authenticated", true}}, std::nullopt, ""},
      {json{{"userId", "u-1"}, {"authenticated", "true"}}, std::nullopt, ""},
      {json{{"userId", "u-1"}}, std::nullopt, ""},
      {json::array(), std::nullopt, ""},
      {std::unexpected(std::string("HTTP status 500")), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto session = ide_api::accepted_session(c.answer);
    ASSERT_EQ(session.has_value(), c.user_id.has_value())
        << (c.answer ? compact(*c.answer) : c.answer.error());
    if (!session) continue;
    EXPECT_EQ(session->user_id, *c.user_id);
    EXPECT_EQ(session->email, c.email);
  }
}

// Only a boolean true is valid, and any answer that arrived without it is invalid. A transport
// error or an error status is unknown, which keeps a failed request apart from a rejected session.
TEST(SessionAnswer, RecheckIsValidInvalidOrUnknown) {
  using ide_api::SessionCheck;
  const struct {
    std::expected<json, std::string> answer;
    SessionCheck check;
  } cases[] = {
      {json{{"authenticated", true}}, SessionCheck::valid},
      {json{{"authenticated", false}}, SessionCheck::invalid},
      {json{{"authenticated", "true"}}, SessionCheck::invalid},
      {json::object(), SessionCheck::invalid},
      {json(nullptr), SessionCheck::invalid},
      {std::unexpected(std::string("HTTP status 500")), SessionCheck::unknown},
      {std::unexpected(std::string("Timeout was reached")), SessionCheck::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ide_api::session_check(c.answer), c.check)
        << (c.answer ? compact(*c.answer) : c.answer.error());
  }
}

// enabled must be boolean true and protocol must match exactly: a trailing space or a change of
// case is refused. Extra keys are ignored, and an error answer is never accepted.
TEST(CapabilitiesAnswer, EnabledAndTheExactProtocol) {
  const struct {
    std::expected<json, std::string> answer;
    bool accepted;
  } cases[] = {
      {json{{"enabled", true}, {"protocol", "zelto-desktop-v1"}}, true},
      {json{{"enabled", true}, {"protocol", "zelto-desktop-v1"}, {"extra", 1}}, true},
      {json{{"enabled", true}, {"protocol", "zelto-desktop-v1 "}}, false},
      {json{{"enabled", true}, {"protocol", "ZELTO-DESKTOP-V1"}}, false},
      {json{{"enabled", "true"}, {"protocol", "zelto-desktop-v1"}}, false},
      {json{{"enabled", false}, {"protocol", "zelto-desktop-v1"}}, false},
      {json{{"enabled", true}}, false},
      {std::unexpected(std::string("HTTP status 302")), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ide_api::capabilities_accepted(c.answer), c.accepted)
        << (c.answer ? compact(*c.answer) : c.answer.error());
  }
}

}  // namespace
