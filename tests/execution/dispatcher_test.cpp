#include "execution/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "execution/job.h"
#include "execution/worker.h"
#include "execution/worker_resources.h"
#include "platform/files.h"
#include "platform/uuid.h"
#include "policy/window_grant.h"
#include "support/env.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kTitle = "zelto Desktop — confirmation";
constexpr std::string_view kForMissionNote =
    "\n\n« Pour cette mission » autorise aussi les prochaines commandes de cette mission, dans le "
    "dossier déjà autorisé. Les commandes destructrices resteront demandées. Le choix prend fin "
    "avec la mission et n'est pas mémorisé pour les suivantes.";
constexpr std::string_view kRefused = "Refusé par l'utilisateur : rien n'a été fait.";

bool eventually_exists(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i)
    std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() : app(folder / "app"), state(State::create("https://ide.example")) {
    fs::create_directories(racine);
    app.set_resources(worker_test::real_resources(folder / "resources"));
    GrantRequest request;
    request.files = true;
    request.terminal = true;
    const std::string mission = uuid::new_v4();
    grant = policy::Grant::from_request(request, mission, racine,
                                        folder / "app" / "local" / "sauvegardes" / mission, {},
                                        std::chrono::steady_clock::now() + 1h);
    state.grant->set(grant);
  }

  std::expected<json, std::string> run(const std::string& action, json args) {
    return execute_inner(app, state,
                         {.mission = grant.mission, .action = action, .args = std::move(args)});
  }

  // What stop does to a running mission: no grant any more, and every process group killed.
  void stop_mission() {
    state.grant->set(std::nullopt);
    for (const auto& job : state.jobs->exchange({}))
      job->kill();
  }

  std::string read(const std::string& name) {
    return files::read_all(racine / name).value_or("<absent>");
  }

  TempDir folder;
  fs::path racine = folder / "racine";
  ScriptedApp app;
  State state;
  policy::Grant grant;
};

TEST_F(Dispatcher, NoGrantComesFirst) {
  state.grant->set(std::nullopt);
  EXPECT_EQ(worker_test::error_of(run("files.delete", {{"path", "a"}})), "Desktop désactivé");
  EXPECT_EQ(worker_test::error_of(run("nimporte", nullptr)), "Desktop désactivé");
  EXPECT_TRUE(app.shown().empty());
}

TEST_F(Dispatcher, TheGateJudgesFirst) {
  EXPECT_EQ(worker_test::error_of(run("files.list", json::array())), "Arguments objet requis");
  EXPECT_EQ(worker_test::error_of(execute_inner(
                app, state, {.mission = "autre", .action = "files.list", .args = {}})),
            "Mission désactivée ou expirée");
}

TEST_F(Dispatcher, FileActionsThroughTheWorker) {
  const auto written = run("files.write", {{"path", "notes/a.txt"}, {"content", "bonjour"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ((*written)["ok"], true);
  EXPECT_EQ(read("notes/a.txt"), "bonjour");

  const auto content = run("files.read", {{"path", "notes/a.txt"}});
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ((*content)["result"]["content"], "bonjour");

  ASSERT_TRUE(run("files.copy", {{"from", "notes/a.txt"}, {"to", "b.txt"}}));
  ASSERT_TRUE(run("files.move", {{"from", "b.txt"}, {"to", "c.txt"}}));
  ASSERT_TRUE(run("files.mkdir", {{"path", "vide"}}));
  const auto listed = run("files.list", {{"path", "."}});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& entry : (*listed)["result"]["entries"])
    names.push_back(entry["path"]);
  EXPECT_EQ(names, (std::vector<std::string>{"c.txt", "notes", "vide"}));

  // A worker failure is the action's error.
  EXPECT_EQ(worker_test::error_of(run("files.read", {{"path", "absent.txt"}})),
            "Fichier ou dossier introuvable : « absent.txt »");
  EXPECT_TRUE(app.shown().empty());
}

TEST_F(Dispatcher, DeletionIsConfirmedWithYesOrNo) {
  std::ofstream(racine / "a.txt") << "a";
  app.answer_yes_no(false);
  EXPECT_EQ(worker_test::error_of(run("files.delete", {{"path", "a.txt"}})), kRefused);
  EXPECT_EQ(read("a.txt"), "a");

  app.answer_yes_no(true);
  ASSERT_TRUE(run("files.delete", {{"path", "a.txt"}}));
  EXPECT_FALSE(fs::exists(racine / "a.txt"));

  const auto shown = app.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, kTitle);
  EXPECT_EQ(shown[0].level, app::Level::warning);
  EXPECT_EQ(shown[0].text,
            "L'agent veut supprimer « a.txt ».\n\nUne copie est gardée : vous pourrez tout "
            "annuler à la fin de la mission.");
  EXPECT_TRUE(app.choice_labels().empty());
}

TEST_F(Dispatcher, ForThisMissionLetsTheNextCommandsRunWithoutABox) {
  state.session_mission->set("session-1");
  app.answer_choice("Pour cette mission");
  const auto first = run("terminal.run", {{"command", "echo un"}, {"shell", "bash"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["result"]["output"], "un\n");
  ASSERT_EQ(app.shown().size(), 1u);
  EXPECT_TRUE(app.shown()[0].text.ends_with(kForMissionNote));
  EXPECT_EQ(kForMissionNote.size(), 247u);
  EXPECT_EQ(app.choice_labels()[0],
            (std::vector<std::string>{"Cette commande", "Pour cette mission", "Refuser"}));
  EXPECT_EQ(state.terminal_pour_mission->get(),
            (TerminalApproval{.mission = grant.mission, .session = "session-1"}));

  const auto second = run("terminal.run", {{"command", "echo deux"}, {"shell", "bash"}});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["result"]["output"], "deux\n");
  EXPECT_EQ(app.shown().size(), 1u);

  // Destructive commands are still asked about; under another session the box comes back.
  EXPECT_EQ(worker_test::error_of(run("terminal.run", {{"command", "sudo ls"}, {"shell", "bash"}})),
            kRefused);
  state.session_mission->set("session-2");
  EXPECT_EQ(
      worker_test::error_of(run("terminal.run", {{"command", "echo trois"}, {"shell", "bash"}})),
      kRefused);
  EXPECT_EQ(app.shown().size(), 3u);
}

TEST_F(Dispatcher, TerminalAnswers) {
  struct Case {
    std::optional<std::string> session;
    std::optional<std::string> choice;
    std::optional<bool> yes;
    bool runs;
  };
  const Case cases[] = {
      {"s", "Cette commande", std::nullopt, true}, {"s", "Refuser", std::nullopt, false},
      {"s", std::nullopt, std::nullopt, false},    {std::nullopt, std::nullopt, true, true},
      {std::nullopt, std::nullopt, false, false},
  };
  for (const Case& test : cases) {
    state.session_mission->set(test.session);
    if (test.choice) app.answer_choice(test.choice);
    if (!test.choice && test.session) app.answer_choice(std::nullopt);
    if (test.yes) app.answer_yes_no(*test.yes);
    const auto outcome = run("terminal.run", {{"command", "echo x"}, {"shell", "bash"}});
    EXPECT_EQ(worker_test::error_of(outcome), test.runs ? "<succeeded>" : kRefused)
        << test.choice.value_or("-");
    EXPECT_FALSE(state.terminal_pour_mission->get());
  }
  // Without a bound session the box has Yes and No only, without the note.
  EXPECT_EQ(app.choice_labels().size(), 3u);
  EXPECT_FALSE(app.shown().back().text.ends_with(kForMissionNote));
}

// A box during which the IDE session changes.
class SessionChangingApp : public ScriptedApp {
 public:
  SessionChangingApp(fs::path root, State state) : ScriptedApp(std::move(root)), state_(state) {}
  std::optional<std::string> ask_choice(const app::MessageBox& box,
                                        const std::vector<std::string>& labels) override {
    state_.session_mission->set("autre session");
    return ScriptedApp::ask_choice(box, labels);
  }

 private:
  State state_;
};

TEST_F(Dispatcher, SessionChangedDuringTheBox) {
  SessionChangingApp changing(folder / "app", state);
  changing.set_resources(folder / "resources");
  changing.answer_choice("Pour cette mission");
  state.session_mission->set("session-1");
  EXPECT_EQ(
      worker_test::error_of(execute_inner(changing, state,
                                          {.mission = grant.mission,
                                           .action = "terminal.run",
                                           .args = {{"command", "echo x"}, {"shell", "bash"}}})),
      "Mission changée pendant la confirmation");
  EXPECT_FALSE(state.terminal_pour_mission->get());
}

TEST_F(Dispatcher, AMissionStoppedWhileItsWorkerActionRuns) {
  app.set_resources(worker_test::fake_resources(folder / "fake", worker_test::kScriptedWorker));
  const fs::path marker = folder / "arrived";
  auto pending = std::async(std::launch::async, [&] {
    return run("files.list", {{"path", "."}, {"hang", true}, {"marker", marker.string()}});
  });
  ASSERT_TRUE(eventually_exists(marker));
  stop_mission();
  EXPECT_EQ(worker_test::error_of(pending.get()), "Mission arrêtée");
}

TEST_F(Dispatcher, WorkerReplies) {
  app.set_resources(worker_test::fake_resources(folder / "fake", worker_test::kScriptedWorker));
  const std::pair<json, std::expected<json, std::string>> cases[] = {
      {{{"ok", false}}, std::unexpected("Échec local")},
      {{{"ok", false}, {"error", "Disque plein"}}, std::unexpected("Disque plein")},
      {{{"ok", false}, {"error", 3}}, std::unexpected("Échec local")},
      {{{"ok", "non"}}, json{{"ok", "non"}}},
      {{{"donnees", 1}}, json{{"donnees", 1}}},
      {json::array({false}), json::array({false})},
  };
  for (const auto& [reply, expected] : cases) {
    EXPECT_EQ(run("files.list", {{"path", "."}, {"reply", reply}}), expected) << reply;
  }
}

TEST_F(Dispatcher, OpeningADocument) {
  const fs::path bin = folder / "bin";
  const fs::path opened = folder / "opened";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" +
                                         opened.string() + ".tmp'\nmv '" + opened.string() +
                                         ".tmp' '" + opened.string() + "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  std::ofstream(racine / "rapport.docx") << "docx";
  fs::create_directories(racine / "dossier.docx");

  app.answer_yes_no(true);
  const auto value = run("files.open", {{"path", "rapport.docx"}});
  ASSERT_TRUE(value) << value.error();
  const json expected = {
      {"ok", true},
      {"result",
       {{"launchRequested", true},
        {"note",
         "Ouverture demandée au système ; fenêtre non vérifiée et aucun contrôle de "
         "l'application accordé. Ne pas relancer l'ouverture par PowerShell. La recette visuelle "
         "reste non vérifiée."},
        {"opened", "rapport.docx"},
        {"uiAuthorized", false},
        {"verified", false}}}};
  EXPECT_EQ(*value, expected);
  EXPECT_EQ(expected["result"]["note"].get<std::string>().size(), 189u);
  ASSERT_TRUE(eventually_exists(opened));
  EXPECT_EQ(files::read_all(opened).value(), "1|" + (racine / "rapport.docx").string());

  app.answer_yes_no(true);
  EXPECT_EQ(worker_test::error_of(run("files.open", {{"path", "dossier.docx"}})),
            "Document introuvable");
  app.answer_yes_no(true);
  EXPECT_EQ(worker_test::error_of(run("files.open", {{"path", "absent.docx"}})),
            "Document introuvable");
}

// The single letter of /proc/<pid>/stat for the process's state, "" once it is gone (reaped).
std::string process_state(pid_t pid) {
  const std::string stat = files::read_all("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

TEST_F(Dispatcher, TheOpenersStatusDecidesTheOutcome) {
  const fs::path bin = folder / "bin";
  const fs::path pid_file = folder / "opener.pid";
  const fs::path go = folder / "go";
  fs::create_directories(bin);
  std::ofstream(racine / "rapport.docx") << "docx";
  const ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  const std::string document = (racine / "rapport.docx").string();
  struct Case {
    const char* name;
    std::string opener;  // the body of the stand-in xdg-open
    std::string error;   // none when the opening succeeds
  };
  const Case cases[] = {
      {"no application for the file", "exit 3",
       "Impossible d'ouvrir « " + document +
           " » : aucune application ne sait ouvrir ce fichier (xdg-open a échoué, code 3)."},
      {"killed by a signal", "kill -9 $$",
       "Impossible d'ouvrir « " + document + " » : xdg-open a été interrompu (signal 9)."},
      {"handed over to an application", "exit 0", ""},
      // It lets go of the test's output and gives up by itself should the test fail early.
      {"still running",
       "exec > /dev/null 2>&1\necho $$ > '" + pid_file.string() + "'\ni=0\nwhile [ ! -e '" +
           go.string() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done",
       ""},
  };
  for (const auto& c : cases) {
    std::ofstream(bin / "xdg-open", std::ios::trunc) << "#!/bin/sh\n" + c.opener + "\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    app.answer_yes_no(true);
    const auto value = run("files.open", {{"path", "rapport.docx"}});
    if (!c.error.empty()) {
      EXPECT_EQ(worker_test::error_of(value), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(value) << c.name << ": " << value.error();
    EXPECT_EQ((*value)["result"]["launchRequested"], true) << c.name;
    EXPECT_EQ((*value)["result"]["opened"], "rapport.docx") << c.name;
  }

  // The opener that was still running is not a zombie once it ends: someone reaps it.
  const auto pid = files::read_all(pid_file);
  ASSERT_TRUE(pid && !pid->empty());
  const pid_t opener = std::stoi(*pid);
  EXPECT_NE(process_state(opener), "");
  std::ofstream(go) << "";
  for (int i = 0; i < 400 && process_state(opener) != ""; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(process_state(opener), "");
}

TEST_F(Dispatcher, WindowAutomationIsUnavailable) {
  grant.windows[4242] = {{"exe", "/usr/bin/libreoffice"}, {"handle", 7}};
  state.grant->set(grant);
  EXPECT_EQ(worker_test::error_of(run("ui.snapshot", {{"pid", 4242}})),
            window_grant::INVENTAIRE_INDISPONIBLE);
  EXPECT_EQ(worker_test::error_of(run("ui.snapshot", {{"pid", 4243}})),
            "Capacité non autorisée pour cette mission");
  EXPECT_EQ(worker_test::error_of(uia(app, {{"op", "snapshot"}})),
            window_grant::INVENTAIRE_INDISPONIBLE);
}

}  // namespace
