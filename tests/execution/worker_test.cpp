#include "execution/worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "execution/worker_resources.h"
#include "platform/uuid.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

policy::Grant files_grant(const fs::path& racine, const fs::path& backups) {
  GrantRequest request;
  request.files = true;
  return policy::Grant::from_request(request, uuid::new_v4(), racine, backups, {},
                                     std::chrono::steady_clock::now() + 1h);
}

bool reaped(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(RequetePilote, OneCompactLineWithSortedKeys) {
  policy::Grant grant = files_grant("/r", "/b/m");
  grant.mission = "m";
  grant.origins = {"https://a.example"};
  const policy::Operation op{.mission = "m", .action = "files.read", .args = {{"path", "a"}}};
  EXPECT_EQ(RequetePilote::from(grant, op, nullptr).line(),
            R"({"action":"files.read","args":{"path":"a"},"backups":"/b/m","browserMcp":false,)"
            R"("deploiement":null,"officeHelper":null,"origins":["https://a.example"],"root":"/r"})"
            "\n");
}

// Every member as JSON writes it, whatever the values hold: escapes, invalid bytes, objects.
TEST(RequetePilote, TheLineIsTheCompactJsonOfItsMembers) {
  RequetePilote request{
      .action = "document.excel",
      .args = {{"z", {1, 2}}, {"a", "\"guillemets\"\n\x01"}},
      .backups = "/b/m\xFF",
      .browserMcp = true,
      .deploiement = {{"host", "h\xC3\xA9"}, {"port", 22}},
      .officeHelper = "/opt/zelto/resources/zelto-office.exe",
      .origins = {"https://a.example", "http://127.0.0.1:8080", "\\"},
      .root = "/racine/\xE2\x80",
  };
  const json expected = {
      {"action", request.action},
      {"args", request.args},
      {"backups", request.backups.string()},
      {"browserMcp", true},
      {"deploiement", request.deploiement},
      {"officeHelper", request.officeHelper},
      {"origins", request.origins},
      {"root", request.root.string()},
  };
  EXPECT_EQ(request.line(), jsonio::compact(expected) + "\n");
  request.origins.clear();
  EXPECT_NE(request.line().find(R"("origins":[],)"), std::string::npos);
}

TEST(WorkerDeadline, ByAction) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"document.excel_macro", 215},
      {"document.excel_tcd", 180},
      {"document.access_requete", 180},
      {"document.excel_recalculer", 180},
      {"deploy.run", 900},
      {"browser.mcp", 900},
      {"mcp.local.start", 900},
      {"files.read", 30},
      {"document.word", 30},
      {"browser.click", 30},
  };
  for (const auto& [action, seconds] : cases)
    EXPECT_EQ(worker_deadline(action), seconds) << action;
}

TEST(Resources, NodeAndResourcePaths) {
  ScriptedApp app("/nulle/part");
  app.set_resources("/opt/zelto");
  EXPECT_EQ(node(app).value(), "/opt/zelto/node");
  EXPECT_EQ(resource(app, "sidecar/worker.mjs").value(), "/opt/zelto/sidecar/worker.mjs");

  const std::pair<const char*, const char*> verbatim[] = {
      {R"(\\?\C:\zelto)", R"(C:\zelto/x)"},
      {R"(\\?\UNC\serveur\zelto)", R"(\\?\UNC\serveur\zelto/x)"},
  };
  for (const auto& [folder, expected] : verbatim) {
    app.set_resources(folder);
    EXPECT_EQ(resource(app, "x").value(), expected) << folder;
  }

  app.set_resources("");
  EXPECT_EQ(worker_test::error_of(node(app)), "Dossier de l'application introuvable");
  app.fail_paths("chemin inconnu");
  EXPECT_EQ(worker_test::error_of(node(app)), "chemin inconnu");
  EXPECT_EQ(worker_test::error_of(resource(app, "x")), "chemin inconnu");
}

TEST(KeepTail, KeepsTheLast3000BytesOnceAbove4000) {
  std::string tail;
  keep_tail(tail, "un");
  keep_tail(tail, "");
  EXPECT_EQ(tail, "un\n\n");

  tail = std::string(3999, 'a');
  keep_tail(tail, "");
  EXPECT_EQ(tail.size(), 4000u);
  keep_tail(tail, "b");
  EXPECT_EQ(tail, std::string(2997, 'a') + "\nb\n");

  // The cut never falls inside a character: it moves on to the next one.
  tail.clear();
  keep_tail(
      tail, std::string(1000, 'a') + [] {
        std::string accents;
        for (int i = 0; i < 1600; ++i)
          accents += "é";
        return accents;
      }());
  EXPECT_EQ(tail.size(), 2999u);
  EXPECT_TRUE(tail.starts_with("é"));
}

// The reader thread holds its own handle on the tail until it ends.
void wait_for_reader(const std::shared_ptr<Guarded<std::string>>& tail) {
  for (int i = 0; i < 1000 && tail.use_count() > 1; ++i)
    std::this_thread::sleep_for(10ms);
}

std::shared_ptr<Guarded<std::string>> tail_of(std::string_view written) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  process::Fd writer(ends[1]);
  auto tail = suivre_erreurs(process::Fd(ends[0]));
  (void)process::write_all(writer, written);
  writer.reset();
  wait_for_reader(tail);
  return tail;
}

TEST(SuivreErreurs, LinesUntilTheEndOrInvalidText) {
  const std::string endless(100000, 'x');
  const auto tail = tail_of("un\r\ndeux\n" + endless + "\nfin sans saut");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->get(), std::string(2999, 'x') + "\nfin sans saut\n");

  const auto stopped = tail_of("avant\n\xff\napres\n");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->get(), "avant\n");
}

// Waits until the child can be reaped, without reaping it.
void wait_until_ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) {
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
}

class WorkerClient : public ::testing::Test {
 protected:
  WorkerClient() : app(folder.path() / "app"), state(State::create("https://ide.example")) {
    fs::create_directories(racine);
    grant = files_grant(racine, folder.path() / "backups");
    state.grant->set(grant);
  }

  void use_real_worker() { app.set_resources(worker_test::real_resources(folder / "real")); }
  void use_fake_worker(std::string_view script) {
    app.set_resources(worker_test::fake_resources(folder / "fake", script));
  }

  std::expected<json, std::string> ask(const std::string& action, json args) {
    return demander_pilote(app, state, grant,
                           {.mission = grant.mission, .action = action, .args = std::move(args)});
  }

  pid_t worker_pid() {
    auto worker = state.worker->get();
    return worker ? worker->child.pid() : 0;
  }

  TempDir folder;
  fs::path racine = folder / "racine";
  ScriptedApp app;
  State state;
  policy::Grant grant;
};

TEST_F(WorkerClient, TheRealWorkerServesTheMissionWithOneProcess) {
  use_real_worker();
  std::ofstream(racine / "a.txt") << "bonjour";
  const auto read = ask("files.read", {{"path", "a.txt"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)["ok"], true);
  EXPECT_EQ((*read)["result"]["content"], "bonjour");
  const pid_t first = worker_pid();
  EXPECT_EQ(state.jobs->get().size(), 1u);

  const auto listed = ask("files.list", {{"path", "."}});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ((*listed)["result"]["count"], 1);
  EXPECT_EQ(worker_pid(), first);

  // A new mission gets a new worker; the old one is killed and reaped first.
  grant.mission = uuid::new_v4();
  state.grant->set(grant);
  EXPECT_EQ(worker_test::error_of(ask("files.list", {{"path", "."}})), "<succeeded>");
  EXPECT_NE(worker_pid(), first);
  EXPECT_TRUE(reaped(first));

  // So is a worker whose process has ended.
  const pid_t second = worker_pid();
  ::kill(second, SIGKILL);
  wait_until_ended(second);
  EXPECT_EQ(worker_test::error_of(ask("files.list", {{"path", "."}})), "<succeeded>");
  EXPECT_NE(worker_pid(), second);
  EXPECT_TRUE(reaped(second));
}

TEST_F(WorkerClient, NoGrantStartsNothing) {
  use_real_worker();
  state.grant->set(std::nullopt);
  EXPECT_EQ(worker_test::error_of(ask("files.list", {{"path", "."}})), "Mission arrêtée");
  EXPECT_EQ(state.worker->get(), nullptr);
  EXPECT_TRUE(state.jobs->get().empty());
}

TEST_F(WorkerClient, MissingNodeIsTheSpawnError) {
  app.set_resources(folder / "vide");
  EXPECT_EQ(worker_test::error_of(ask("files.list", {{"path", "."}})),
            "No such file or directory (os error 2)");
}

TEST_F(WorkerClient, TheRequestCarriesTheGrantAndTheOfficeHelperWhenItExists) {
  use_fake_worker(worker_test::kScriptedWorker);
  const auto first = ask("files.list", {{"path", "."}, {"echo", true}});
  ASSERT_TRUE(first) << first.error();
  const json& request = (*first)["request"];
  EXPECT_EQ(request["root"], racine.string());
  EXPECT_EQ(request["backups"], (folder / "backups").string());
  EXPECT_TRUE(request["officeHelper"].is_null());

  fs::create_directories(folder / "fake" / "resources");
  std::ofstream(folder / "fake" / "resources" / "zelto-office.exe") << "";
  const auto second = ask("files.list", {{"path", "."}, {"echo", true}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["request"]["officeHelper"],
            (folder / "fake" / "resources" / "zelto-office.exe").string());
}

TEST_F(WorkerClient, ReplyLinesUpTo128000Bytes) {
  use_fake_worker(worker_test::kScriptedWorker);
  const auto fits = ask("files.list", {{"path", "."}, {"size", 128000}});
  ASSERT_TRUE(fits) << fits.error();
  EXPECT_EQ(jsonio::compact(*fits).size() + 1, 128000u);
  EXPECT_EQ(worker_test::error_of(ask("files.list", {{"path", "."}, {"size", 128001}})),
            "Réponse trop volumineuse");
  EXPECT_EQ(worker_test::error_of(ask("files.list", {{"path", "."}, {"raw", "pas du JSON"}})),
            jsonio::parse_lenient("pas du JSON\n").error());
  EXPECT_EQ(ask("files.list", {{"path", "."}, {"raw", "[1,2]"}}).value(), json::array({1, 2}));
}

TEST_F(WorkerClient, AWorkerThatDiesGivesItsStatusAndItsLastWords) {
  use_fake_worker(worker_test::kScriptedWorker);
  EXPECT_EQ(worker_test::error_of(
                ask("files.list",
                    {{"path", "."}, {"stderr", "\nTypeError: boum\n    at x\n\n"}, {"exit", 3}})),
            "Le pilote du compagnon est arrêté (exit status: 3) : aucune réponse. Sortie "
            "d'erreur : TypeError: boum\n    at x");

  EXPECT_EQ(worker_test::error_of(ask("files.list", {{"path", "."}, {"exit", 0}})),
            "Le pilote du compagnon est arrêté (exit status: 0) : aucune réponse. Aucune sortie "
            "d'erreur ; si l'opération a duré plus de 30 s, le délai l'a interrompue.");

  // Only the last 1500 characters of standard error are shown.
  std::string long_trace;
  for (int i = 0; i < 1000; ++i)
    long_trace += "é";
  for (int i = 0; i < 1000; ++i)
    long_trace += "e";
  std::string shown;
  for (int i = 0; i < 500; ++i)
    shown += "é";
  shown += std::string(1000, 'e');
  EXPECT_EQ(worker_test::error_of(
                ask("files.list", {{"path", "."}, {"stderr", long_trace + "\n"}, {"exit", 1}})),
            "Le pilote du compagnon est arrêté (exit status: 1) : aucune réponse. Sortie "
            "d'erreur : " +
                shown);
}

}  // namespace
