#include "policy/gate.h"

#include <gtest/gtest.h>

#include "policy/argument_checks.h"
#include "policy/terminal_rules.h"
#include "support/temp_dir.h"

namespace {

using policy::Grant;
using policy::Operation;
using policy::Perimetre;

const std::string kTerminal =
    "Terminal non autorisé pour ce dossier : cochez « Terminal » dans zelto Desktop (Mon compte "
    "ou carte du chat), puis confirmez sur le PC";
const std::string kCapability = "Capacité non autorisée pour cette mission";

class Gate : public ::testing::Test {
 protected:
  Gate() {
    grant.mission = "m-1";
    grant.racine = folder.path();
    grant.deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    grant.files = grant.documents = grant.browser = grant.browser_mcp = grant.terminal = true;
  }

  // The refusal text, or "" when the gate lets the operation through.
  std::string judge(const std::string& action, const std::string& args,
                    const std::string& mission = "m-1") const {
    const auto result = grant.authorize(Operation{mission, action, json::parse(args)});
    return result ? std::string() : result.error();
  }

  TempDir folder;
  Grant grant;
};

TEST_F(Gate, LivenessComesBeforeEverythingElse) {
  EXPECT_EQ(judge("files.read", "null", "m-2"), "Mission désactivée ou expirée");
  grant.deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(judge("files.read", R"({"path": "a"})"), "Mission désactivée ou expirée");
  grant.deadline += std::chrono::hours(1);
  grant.availability.mode = "once";
  grant.availability.from = 1;
  grant.availability.until = 2;
  EXPECT_EQ(judge("files.read", R"({"path": "a"})"), "Mission désactivée ou expirée");
  grant.availability = {};
  EXPECT_EQ(judge("files.read", R"({"path": "a"})"), "");
  EXPECT_EQ(policy::authorize_current(std::nullopt, Operation{"m-1", "files.read", json::object()})
                .error(),
            "Mission arrêtée");
  EXPECT_TRUE(policy::authorize_current(grant, Operation{"m-1", "files.read", json::object()}));
}

TEST_F(Gate, ArgumentsMustBeABoundedObject) {
  for (const char* args : {"null", "[]", "\"x\"", "3"}) {
    EXPECT_EQ(judge("files.read", args), "Arguments objet requis") << args;
  }
  // {"path":"a","x":""} is 19 bytes of JSON around the padding.
  const auto sized = [](std::size_t total) {
    return json{{"path", "a"}, {"x", std::string(total - 19, 'y')}}.dump();
  };
  ASSERT_EQ(jsonio::compact(json::parse(sized(500000))).size(), 500000u);
  EXPECT_EQ(judge("files.read", sized(500000)), "");
  EXPECT_EQ(judge("files.read", sized(500001)), "Arguments trop volumineux");
}

TEST_F(Gate, CapabilitiesAndUnknownActions) {
  struct Case {
    const char* action;
    const char* args;
    std::string expected;
  };
  grant.terminal = false;
  const Case without_terminal[] = {
      {"terminal.run", R"({"command": "ls"})", kTerminal},
      {"mcp.local.list", "{}", kTerminal},
  };
  for (const auto& c : without_terminal)
    EXPECT_EQ(judge(c.action, c.args), c.expected) << c.action;
  grant.terminal = true;
  grant.browser = false;
  const Case cases[] = {
      {"Files.read", "{}", kCapability},
      {"files.unknown", "{}", kCapability},
      {"", "{}", kCapability},
      {"terminal.unknown", "{}", kTerminal},
      {"mcp.local.unknown", "{}", kTerminal},
      {"browser.click", "{}", kCapability},
      {"browser.mcp", "{}", ""},
      {"mcp.local.list", "{}", ""},
      {"files.open", R"({"path": "setup.exe"})", kCapability},
      {"files.open", R"({"path": 3})", kCapability},
      {"files.open", R"({"path": "rapport.docx"})", ""},
      {"ui.invoke", R"({"pid": 12})", kCapability},
      {"deploy.run", "{}", "Capacité déploiement non accordée"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge(c.action, c.args), c.expected) << c.action << c.args;

  grant.files = false;
  EXPECT_EQ(judge("files.open", R"({"path": "rapport.docx"})"), "");
  grant.documents = false;
  EXPECT_EQ(judge("files.open", R"({"path": "rapport.docx"})"), kCapability);
}

TEST_F(Gate, ApprovedWindowsAreFoundByProcessId) {
  grant.windows[12] = json::object();
  for (const char* args : {R"({"pid": 4294967296})", R"({"pid": -1})", R"({"pid": "12"})",
                           R"({"pid": 12.0})", R"({"pid": 13})", "{}"}) {
    EXPECT_EQ(judge("ui.invoke", args), kCapability) << args;
  }
  EXPECT_EQ(judge("ui.set_text", R"({"pid": 12})"), "");
}

TEST_F(Gate, DeploymentTarget) {
  grant.deploy = true;
  EXPECT_EQ(judge("deploy.run", "{}"), "Cible de déploiement absente");
  grant.deploiement = policy::Deploiement{.host = "example.org",
                                          .port = 22,
                                          .user = "deploy",
                                          .keyPath = (folder.path() / "id_ed25519").string(),
                                          .remoteDir = "/srv/site",
                                          .domain = ""};
  // Whatever validate_deploiement decides about this target, the gate returns it unchanged.
  const auto expected = policy::validate_deploiement(*grant.deploiement);
  EXPECT_EQ(judge("deploy.run", "{}"), expected ? std::string() : expected.error());
}

TEST_F(Gate, ProtectedSystemFileNames) {
  struct Case {
    const char* action;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"files.write", R"({"path": "a.txt", "to": "sous/Thumbs.DB"})", "Fichier système protégé"},
      {"files.write", R"({"path": "DESKTOP.INI"})", "Fichier système protégé"},
      {"files.write", R"({"path": "a.txt", "to": 5})", ""},
      {"files.copy", R"({"from": "Thumbs.db", "to": "copie.db"})", ""},
      {"files.move", R"({"from": "Thumbs.db", "to": "copie.db"})", "Fichier système protégé"},
      {"files.read", R"({"path": "thumbs.db"})", ""},
      {"document.excel_patch", R"({"path": "a.xlsx", "output": "x/desktop.ini"})",
       "Fichier système protégé"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge(c.action, c.args), c.expected) << c.args;
}

TEST_F(Gate, FileProcedures) {
  struct Case {
    const char* action;
    const char* args;
    std::string expected;
  };
  const std::string kMove = "Le dossier autorisé lui-même ne se déplace pas";
  const std::string kDelete = "Le dossier autorisé lui-même ne se supprime pas";
  const Case cases[] = {
      {"files.copy", R"({"to": "b"})", "from et to requis"},
      {"files.copy", R"({"from": "a"})", "from et to requis"},
      {"files.copy", R"({"from": "./", "to": 3})", kMove},
      {"files.copy", R"({"from": "a", "to": "/"})", kMove},
      {"files.move", R"({"from": "a/../b", "to": "c"})", "Chemin interdit"},
      {"files.move", R"({"from": "a", "to": "b/c"})", ""},
      {"files.delete", "{}", kDelete},
      {"files.delete", R"({"path": "."})", kDelete},
      {"files.delete", R"({"path": "./"})", kDelete},
      {"files.delete", R"({"path": "old.txt"})", ""},
      {"files.list", "{}", ""},
      {"files.list", R"({"path": "/etc"})", "Chemin relatif requis (séparateurs /)"},
      {"files.mkdir", R"({"path": "a:b"})", "Chemin relatif requis (séparateurs /)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge(c.action, c.args), c.expected) << c.action << c.args;
}

TEST_F(Gate, WorkbookAndAccessProcedures) {
  struct Case {
    const char* action;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"document.excel_tcd", R"({"output": "b.xlsx"})", "Source et copie requises"},
      {"document.excel_tcd", R"({"path": "a.xls", "output": "b.xlsx"})", "Fichier XLSX requis"},
      {"document.excel_tcd", R"({"path": "a.XLSX", "output": 1})", "Source et copie requises"},
      {"document.excel_tcd", R"({"path": "a.xlsx", "output": "b.csv"})", "Fichier XLSX requis"},
      {"document.excel_tcd", R"({"path": "a.xlsx", "output": "a.xlsx"})",
       "Une copie distincte est requise"},
      {"document.excel_patch", R"({"path": "A.xlsx", "output": "a.xlsx"})", ""},
      {"document.excel_patch", R"({"path": "../a.xlsx", "output": "b.xlsx"})", "Chemin interdit"},
      {"document.access_schema", "{}", "Base Access requise"},
      {"document.access_schema", R"({"path": "base.sqlite"})", "Fichier .accdb ou .mdb requis"},
      {"document.access_requete", R"({"path": "Base.MDB"})", ""},
      {"document.access_requete", R"({"path": "x/.cache/b.accdb"})", "Chemin interdit"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge(c.action, c.args), c.expected) << c.action << c.args;
}

TEST_F(Gate, TerminalWorkingDirectoryFollowsThePerimeter) {
  std::filesystem::create_directories(folder / "projet");
  const std::string outside = (folder / "projet").string();
  const std::string run = R"({"command": "ls", "cwd": ")" + outside + R"("})";
  EXPECT_EQ(judge("terminal.run", run), "Chemin relatif requis (séparateurs /)");
  grant.perimetre = Perimetre::Poste;
  EXPECT_EQ(judge("terminal.run", run), "");
  EXPECT_EQ(judge("terminal.start", R"({"command": "ls"})"), "");
  const auto bad_command = terminal::valider_commande(json::parse(R"({"command": ""})"));
  ASSERT_FALSE(bad_command);
  EXPECT_EQ(judge("terminal.run", R"({"command": ""})"), bad_command.error());
  const auto bad_id = terminal::valider_identifiant(json::parse(R"({"id": "x"})"));
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(judge("terminal.read", R"({"id": "x"})"), bad_id.error());
  EXPECT_EQ(judge("terminal.stop", R"({"id": "67e55044-10b1-426f-9247-bb680e5fe0c8"})"), "");
}

TEST_F(Gate, PourCetteMissionOnlyForAllowedUnflaggedCommands) {
  const auto may = [&](const char* action, const char* args) {
    return grant.peut_autoriser_terminal_mission(Operation{"m-1", action, json::parse(args)});
  };
  EXPECT_TRUE(may("terminal.run", R"({"command": "ls -la"})"));
  EXPECT_TRUE(may("terminal.start", R"({"command": "npm run dev"})"));
  EXPECT_FALSE(may("terminal.run", R"({"command": "sudo ls"})"));
  EXPECT_FALSE(may("terminal.read", R"({"id": "67e55044-10b1-426f-9247-bb680e5fe0c8"})"));
  EXPECT_FALSE(may("files.list", "{}"));
  grant.terminal = false;
  EXPECT_FALSE(may("terminal.run", R"({"command": "ls -la"})"));
}

TEST(GateClasses, OfficeAndLongActions) {
  EXPECT_TRUE(policy::operation_office("document.excel_tcd"));
  EXPECT_TRUE(policy::operation_office("document.access_requete"));
  EXPECT_FALSE(policy::operation_office("document.excel_patch"));
  EXPECT_TRUE(policy::operation_longue("mcp.local.start"));
  EXPECT_TRUE(policy::operation_longue("deploy.run"));
  EXPECT_FALSE(policy::operation_longue("mcp.local.list"));
  EXPECT_FALSE(policy::operation_longue("Deploy.run"));
}

}  // namespace
