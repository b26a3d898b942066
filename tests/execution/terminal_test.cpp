#include "execution/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "execution/terminal_launch.h"
#include "platform/files.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gone, or a zombie waiting for a parent that is not us: either way it runs no more.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z');
}

bool eventually_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(25ms);
  }
  return false;
}

pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 200; ++i) {
    if (auto text = files::read_all(file); text && !text->empty()) return std::stoi(*text);
    std::this_thread::sleep_for(25ms);
  }
  return 0;
}

std::size_t entries(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
       it.increment(error))
    ++count;
  return count;
}

// What this process's descriptors point at ("pipe:[1234]", paths...).
std::vector<std::string> descriptor_targets() {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    targets.push_back(fs::read_symlink(entry.path(), unreadable).string());
  }
  return targets;
}

class Terminal : public ::testing::Test {
 protected:
  Terminal() : state(State::create("https://ide.example")) {
    grant.mission = "m-1";
    grant.racine = folder.path() / "racine";
    grant.sauvegardes = folder.path() / "sauvegardes" / "m-1";
    grant.terminal = true;
    fs::create_directories(grant.racine);
  }

  std::expected<json, std::string> run(const std::string& action, json args) {
    return executer_terminal(state, grant, action, args);
  }

  std::string log() { return files::read_all(grant.sauvegardes / "terminal.log").value_or(""); }

  TempDir folder;
  State state;
  policy::Grant grant;
};

TEST_F(Terminal, ForegroundExitCodeOutputAndLog) {
  const auto value =
      run("terminal.run", {{"command", "printf 'un\\r\\ndeux\\n' ; echo err >&2 ; exit 3"}});
  ASSERT_TRUE(value) << value.error();
  const json& result = (*value)["result"];
  EXPECT_EQ((*value)["ok"], true);
  EXPECT_EQ(result["exitCode"], 3);
  EXPECT_EQ(result["timedOut"], false);
  EXPECT_EQ(result["truncated"], false);
  EXPECT_EQ(result["shell"], "bash");
  EXPECT_EQ(result["cwd"], ".");
  const std::string output = result["output"];
  // Two threads read the two pipes, so only the order within each stream is certain: bash
  // flushes its standard output at each line end, and "err" may land between the two lines.
  const auto un = output.find("un\n");
  const auto deux = output.find("deux\n");
  ASSERT_NE(un, std::string::npos) << output;
  ASSERT_NE(deux, std::string::npos) << output;
  EXPECT_LT(un, deux) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << output;
  EXPECT_NE(output.find("err\n"), std::string::npos) << output;
  EXPECT_EQ(output.size(), std::string("un\ndeux\nerr\n").size()) << output;
  EXPECT_EQ(result.size(), 7u);
  EXPECT_TRUE(state.jobs->get().empty());

  const std::string line = log();
  EXPECT_NE(line.find("\tcwd=" + grant.racine.string() + "\texit=3\t"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("ms\tprintf 'un\\r\\ndeux\\n' ; echo err >&2 ; exit 3\n")) << line;
}

TEST_F(Terminal, TimeOutKillsTheWholeGroup) {
  const auto pid_file = folder.path() / "grandchild";
  const auto value = run("terminal.run",
                         {{"command", "sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30"},
                          {"timeoutSec", 1}});
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["result"]["timedOut"], true);
  EXPECT_TRUE((*value)["result"]["exitCode"].is_null());
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually_gone(grandchild));
  EXPECT_TRUE(state.jobs->get().empty());
}

TEST_F(Terminal, ALeftoverHoldingTheOutputIsDrainedThenKilled) {
  const auto pid_file = folder.path() / "leftover";
  const auto value = run(
      "terminal.run", {{"command", "sleep 30 & echo $! > '" + pid_file.string() + "'; echo fini"}});
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["result"]["exitCode"], 0);
  EXPECT_EQ((*value)["result"]["timedOut"], false);
  EXPECT_EQ((*value)["result"]["output"], "fini\n");
  EXPECT_GE((*value)["result"]["durationMs"].get<int>(), 1900);
  EXPECT_TRUE(eventually_gone(read_pid(pid_file)));
}

TEST_F(Terminal, ReadersGiveUpOnPipesHeldByAnotherSession) {
  // The holder leaves the command's group and session but keeps its output pipes open.
  struct Case {
    const char* name;
    const char* holder;  // what the holder runs once in its own session
    std::function<void(const std::string& command)> start;
    std::function<void()> stop;  // after the holder is in its own session
  };
  std::string id;
  const auto foreground = [this](const std::string& command) {
    ASSERT_TRUE(run("terminal.run", {{"command", command}}));
  };
  const auto background = [this, &id](const std::string& command) {
    const auto started = run("terminal.start", {{"command", command}, {"waitMs", 0}});
    ASSERT_TRUE(started) << started.error();
    id = (*started)["result"]["id"];
  };
  const auto stop = [this, &id] { ASSERT_TRUE(run("terminal.stop", {{"id", id}})); };
  // A sanitizer's runtime may add a thread of its own at the first thread the process starts.
  std::thread([] {}).join();
  const Case cases[] = {
      {"foreground command ended, silent holder", "sleep 1000", foreground, [] {}},
      {"background command stopped, silent holder", "sleep 1000", background, stop},
      {"background command stopped, holder that never stops printing", "yes", background, stop},
  };
  for (const auto& c : cases) {
    const std::size_t threads = entries("/proc/self/task");
    const std::size_t descriptors = entries("/proc/self/fd");
    const std::string pid_file = (folder.path() / (std::to_string(&c - cases) + ".pid")).string();
    c.start("setsid sh -c 'echo $$ > \"" + pid_file + "\"; exec " + c.holder +
            "' & while [ ! -s \"" + pid_file + "\" ]; do sleep 0.05; done; echo lance");
    const pid_t holder = read_pid(pid_file);
    ASSERT_GT(holder, 0) << c.name;
    c.stop();
    std::error_code error;
    const std::string held =
        fs::read_symlink("/proc/" + std::to_string(holder) + "/fd/1", error).string();
    ASSERT_TRUE(held.starts_with("pipe:")) << c.name << ": " << held;

    bool released = false;
    for (int i = 0; i < 400 && !released; ++i) {
      const auto targets = descriptor_targets();
      released = entries("/proc/self/task") <= threads && entries("/proc/self/fd") <= descriptors &&
                 std::find(targets.begin(), targets.end(), held) == targets.end();
      if (!released) std::this_thread::sleep_for(50ms);
    }
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(released) << c.name;
  }
}

TEST_F(Terminal, BackgroundStartReadStop) {
  const auto started =
      run("terminal.start",
          {{"command", "echo debut; sleep 2; echo suite; sleep 30"}, {"waitMs", 500}});
  ASSERT_TRUE(started) << started.error();
  const json first = (*started)["result"];
  EXPECT_EQ(first["running"], true);
  EXPECT_TRUE(first["exitCode"].is_null());
  EXPECT_EQ(first["shell"], "bash");
  const std::string id = first["id"];
  EXPECT_EQ(state.jobs->get().size(), 1u);
  EXPECT_NE(log().find("\texit=null\t0ms\techo debut;"), std::string::npos) << log();

  // Each report carries only what was printed since the previous one.
  const auto read = run("terminal.read", {{"id", id}, {"waitMs", 3000}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(first["output"].get<std::string>() + (*read)["result"]["output"].get<std::string>(),
            "debut\nsuite\n");
  EXPECT_EQ((*read)["result"]["id"], id);
  EXPECT_EQ((*read)["result"]["running"], true);

  std::string upper = id;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("terminal.read", {{"id", upper}}).error(),
            "Commande d'arrière-plan inconnue (terminée avec la mission, ou id erroné)");

  const auto stopped = run("terminal.stop", {{"id", id}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["result"]["stopped"], true);
  EXPECT_EQ((*stopped)["result"]["running"], false);
  EXPECT_TRUE((*stopped)["result"]["exitCode"].is_null());
  EXPECT_EQ(run("terminal.stop", {{"id", id}}).error(), "Commande d'arrière-plan inconnue");
  EXPECT_TRUE(state.fonds->get().empty());
}

TEST_F(Terminal, FourBackgroundCommandsPerMissionAndPruning) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const auto started = run("terminal.start", {{"command", "sleep 30"}, {"waitMs", 0}});
    ASSERT_TRUE(started) << started.error();
    ids.push_back((*started)["result"]["id"]);
  }
  const auto quick = run("terminal.start", {{"command", "true"}, {"waitMs", 2000}});
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ((*quick)["result"]["running"], false);
  EXPECT_EQ((*quick)["result"]["exitCode"], 0);

  // The ended one makes room; the next one after it finds four live commands.
  ASSERT_TRUE(run("terminal.start", {{"command", "sleep 30"}, {"waitMs", 0}}));
  EXPECT_EQ(run("terminal.start", {{"command", "sleep 30"}, {"waitMs", 0}}).error(),
            "4 commandes tournent déjà en arrière-plan : arrêtez-en une (terminal.stop) avant "
            "d'en lancer une autre");
  EXPECT_NE(log().find("\trefus=4 commandes tournent"), std::string::npos);

  // A new mission discards the old mission's commands, killing them.
  const pid_t old_group =
      state.fonds->with([](auto& map) { return map.begin()->second->job->pgid(); });
  grant.mission = "m-2";
  EXPECT_EQ(run("terminal.read", {{"id", ids[0]}}).error(),
            "Commande d'arrière-plan inconnue (terminée avec la mission, ou id erroné)");
  ASSERT_TRUE(run("terminal.start", {{"command", "sleep 30"}, {"waitMs", 0}}));
  EXPECT_EQ(state.fonds->get().size(), 1u);
  EXPECT_TRUE(eventually_gone(old_group));
  state.fonds->exchange({});
}

TEST_F(Terminal, WholeComputerCountAndWorkingDirectory) {
  EXPECT_EQ(run("terminal.run", {{"command", "true"}, {"cwd", "/tmp"}}).error(),
            "Chemin relatif requis (séparateurs /)");
  ASSERT_TRUE(files::write_atomic(grant.racine / "fichier", "x"));
  const auto refused = run("terminal.run", {{"command", "true"}, {"cwd", "fichier"}});
  EXPECT_EQ(refused.error(), "Dossier de travail introuvable : fichier");
  EXPECT_EQ(log(), "");

  state.commandes_pc->set(0);
  ASSERT_TRUE(run("terminal.run", {{"command", "true"}}));
  EXPECT_EQ(state.commandes_pc->get(), 0u);

  grant.perimetre = policy::Perimetre::Poste;
  const auto outside = run("terminal.run", {{"command", "pwd"}, {"cwd", folder.path().string()}});
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_EQ((*outside)["result"]["output"], folder.path().string() + "\n");
  EXPECT_EQ(state.commandes_pc->get(), 1u);
  state.commandes_pc->set(199);
  ASSERT_TRUE(run("terminal.run", {{"command", "true"}}));
  EXPECT_EQ(run("terminal.start", {{"command", "true"}}).error(),
            "Limite de 200 commandes PC atteinte pour cette mission : arrêtez-la et en relancer "
            "une nouvelle si le travail continue.");
  EXPECT_EQ(run("terminal.kill", json::object()).error(), "Action terminal inconnue");
}

TEST_F(Terminal, ShellAndPathResolution) {
  const fs::path bin = folder.path() / "bin";
  fs::create_directories(bin);
  ASSERT_TRUE(files::write_atomic(bin / "zsh", "#!/bin/sh\necho \"zsh de test: $2\"\n"));
  fs::permissions(bin / "zsh", fs::perms::owner_all);
  {
    const ScopedEnv shell("SHELL", "/nulle/part/zsh");
    const ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const auto value = run("terminal.run", {{"command", "echo x"}});
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ((*value)["result"]["output"], "zsh de test: echo x\n");
    EXPECT_EQ(terminal::dans_le_path("zsh"), bin / "zsh");
    EXPECT_EQ(terminal::dans_le_path("introuvable"), std::nullopt);
  }
  {
    const ScopedEnv shell("SHELL", std::nullopt);
    const ScopedEnv path("PATH", std::nullopt);
    const auto value = run("terminal.run", {{"command", "echo $0"}});
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ((*value)["result"]["output"], "/bin/sh\n");
    EXPECT_EQ(run("terminal.run", {{"command", "echo x"}, {"shell", "pwsh"}}).error(),
              "PowerShell n’est pas installé sur ce PC : utilisez zsh/bash");
    EXPECT_NE(log().find("\trefus=PowerShell n’est pas installé"), std::string::npos);
  }
  EXPECT_EQ(terminal::lancer(terminal::Shell::Cmd, "dir", folder.path(), 100).error(),
            "cmd.exe n’est pas disponible sur Linux");
  const auto gone = terminal::lancer(terminal::Shell::Bash, "true", folder.path() / "disparu", 100);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Lancement impossible (bash) : No such file or directory (os error 2)");
}

TEST_F(Terminal, LogLinesAreOneLineEach) {
  terminal::journaliser(grant.sauvegardes, "a\r\nb", "/x", std::unexpected("non\npas ça"));
  terminal::journaliser(grant.sauvegardes, "c", "/y",
                        json{{"ok", true}, {"result", {{"durationMs", -4}}}});
  std::istringstream lines(log());
  std::vector<std::string> tails;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_GT(std::stoull(line.substr(0, line.find('\t'))), 1'700'000'000u);
    tails.push_back(line.substr(line.find('\t')));
  }
  EXPECT_EQ(tails, (std::vector<std::string>{"\tcwd=/x\trefus=non pas ça\ta  b",
                                             "\tcwd=/y\texit=null\t0ms\tc"}));
}

}  // namespace
