#include <gtest/gtest.h>

#include <cstdlib>

#include "policy/argument_checks.h"
#include "policy/records.h"

namespace {

using policy::Grant;
using policy::Operation;
using policy::Perimetre;

const std::string kTail =
    "\n\nLa commande a vos droits sur ce PC. Elle n'est pas couverte par « Tout annuler ».\n\n"
    "Exécuter ?";
const std::string kPoste =
    "\n\nPérimètre : TOUT le PC (disques locaux, votre profil). Zones système, profils des autres "
    "comptes et dossiers d'identifiants exclus.";
const std::string kAlways =
    "\n\n⚠ Cette commande peut effacer des données, modifier le système ou réécrire un historique "
    "Git.";

class Confirmation : public ::testing::Test {
 protected:
  Confirmation() {
    grant.mission = "m-1";
    grant.racine = "/Users/moi/Projet";
    setenv("HOME", "/Users/moi", 1);
  }
  std::optional<std::string> ask(const std::string& action, const std::string& args) const {
    return grant.confirmation(Operation{"m-1", action, json::parse(args)});
  }
  std::string ask_text(const std::string& action, const std::string& args) const {
    return ask(action, args).value_or("<none>");
  }
  // What a terminal question says before its command: the shell and the place it runs in.
  static std::string first_line(const std::string& question) {
    return question.substr(0, question.find(" :\n\n"));
  }
  static std::string terminal_question_in(const std::string& place) {
    return "L'agent veut exécuter sur ce PC (bash), dans « " + place + " »";
  }
  Grant grant;
};

TEST_F(Confirmation, RiskyClicks) {
  EXPECT_EQ(ask_text("ui.invoke", R"({"name": "Envoyer "})"),
            "L'agent veut cliquer sur « envoyer ».\n\nCette action peut envoyer, partager, payer "
            "ou supprimer quelque chose. L'autoriser ?");
  EXPECT_FALSE(ask("ui.invoke", R"({"name": "Ouvrir"})"));
  EXPECT_EQ(ask_text("browser.click", R"({"element": "Valider la commande"})"),
            "L'agent veut cliquer sur « valider la commande ».\n\nCette action peut envoyer, "
            "partager, payer ou supprimer quelque chose. L'autoriser ?");
  EXPECT_TRUE(ask("browser.click", R"({"name": "Bouton", "element": "TÉLÉVERSER"})"));
  EXPECT_EQ(ask_text("browser.mcp", R"({"op": "click", "element": "Partager"})"),
            "L'agent veut cliquer sur « partager » dans Chromium.\n\nCette action peut envoyer, "
            "partager, payer ou supprimer quelque chose. L'autoriser ?");
  EXPECT_FALSE(ask("browser.mcp", R"({"op": "CLICK", "element": "Partager"})"));
  EXPECT_FALSE(ask("browser.mcp", R"({"op": "navigate", "element": "Supprimer"})"));
  EXPECT_FALSE(ask("files.read", R"({"path": "a"})"));
}

TEST_F(Confirmation, OpeningDeletionDeploymentAndLocalServer) {
  EXPECT_EQ(ask_text("files.open", "{}"),
            "L'agent veut ouvrir «  » dans son application (Word, Excel…) pour y travailler.\n\n"
            "La fenêtre ouverte sera autorisée pour cette mission seulement.");
  EXPECT_EQ(ask_text("files.delete", R"({"path": "a/b.txt"})"),
            "L'agent veut supprimer « a/b.txt ».\n\nUne copie est gardée : vous pourrez tout "
            "annuler à la fin de la mission.");
  EXPECT_FALSE(ask("deploy.run", "{}"));
  grant.deploiement = policy::Deploiement{.host = "example.org",
                                          .port = 2222,
                                          .user = "web",
                                          .keyPath = "/k",
                                          .remoteDir = "/srv/site",
                                          .domain = ""};
  EXPECT_EQ(ask_text("deploy.run", "{}"),
            "L'agent veut déployer sur web@example.org:2222 dans « /srv/site ».\n\nCommandes : "
            "scp, ssh, tar, docker compose. Aucune commande libre. La clé SSH reste sur ce PC et "
            "n'est jamais envoyée au cloud.\n\nAutoriser ce déploiement ?");

  const char* server = R"({"lanceur": "npx", "paquet": "@scope/server", "version": "1.2.3"})";
  const auto command = policy::commande_mcp_local(json::parse(server));
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(ask_text("mcp.local.start", server),
            "L'agent veut lancer un serveur MCP local sur ce PC :\n\n" + *command +
                "\n\nCe paquet est téléchargé puis exécuté avec vos droits, jusqu'à la fin de la "
                "mission. Ne l'autorisez que si vous lui faites confiance.\n\nL'autoriser ?");
  EXPECT_FALSE(ask("mcp.local.start", R"({"lanceur": "curl"})"));
}

TEST_F(Confirmation, TerminalQuestionParts) {
  EXPECT_EQ(ask_text("terminal.run", R"({"command": "  ls -la  "})"),
            "L'agent veut exécuter sur ce PC (bash), dans « Projet » :\n\nls -la" + kTail);
  EXPECT_EQ(
      ask_text("terminal.start", R"({"command": "npm run dev", "shell": "pwsh", "cwd": "./src"})"),
      "L'agent veut lancer en arrière-plan sur ce PC (powershell), dans « Projet/src » :\n\n"
      "npm run dev" +
          kTail);

  grant.terminal_auto = true;
  EXPECT_FALSE(ask("terminal.run", R"({"command": "ls -la"})"));
  const std::string always = ask_text("terminal.run", R"({"command": "sudo ls"})");
  EXPECT_TRUE(always.starts_with(
      "L'agent veut exécuter sur ce PC (bash), dans « Projet » :\n\nsudo ls" + kAlways + kTail))
      << always;
  const std::string screened = ask_text("terminal.run", R"({"command": "cat /etc/hosts"})");
  EXPECT_TRUE(screened.ends_with(
      kTail +
      "\n\n⚠ Cette commande désigne une zone système de Linux : elle reste confirmée "
      "même en mode « sans confirmation »."))
      << screened;
  EXPECT_EQ(screened.find("⚠ Cette commande peut effacer"), std::string::npos);
}

TEST_F(Confirmation, TerminalPlaceByPerimeter) {
  struct Case {
    Perimetre perimetre;
    const char* cwd;  // nullptr: no "cwd"
    std::string place;
  };
  const Case cases[] = {
      {Perimetre::Dossier, nullptr, "Projet"},
      {Perimetre::Dossier, ".", "Projet"},
      {Perimetre::Dossier, "./", "Projet"},
      {Perimetre::Dossier, "/", "Projet"},
      {Perimetre::Dossier, "./src", "Projet/src"},
      {Perimetre::Dossier, "src/", "Projet/src/"},
      {Perimetre::Dossier, "././a/./b", "Projet/a/./b"},
      {Perimetre::Poste, nullptr, "/Users/moi/Projet"},
      {Perimetre::Poste, " . ", "/Users/moi/Projet"},
      {Perimetre::Poste, "/Users/moi/Documents", "/Users/moi/Documents"},
  };
  for (const auto& c : cases) {
    grant.perimetre = c.perimetre;
    json args = {{"command", "ls"}};
    if (c.cwd) args["cwd"] = c.cwd;
    const std::string question = ask_text("terminal.run", args.dump());
    EXPECT_EQ(first_line(question), terminal_question_in(c.place)) << (c.cwd ? c.cwd : "(none)");
    EXPECT_EQ(question.ends_with(kPoste), c.perimetre == Perimetre::Poste);
  }
}

TEST_F(Confirmation, TerminalPlaceNamesTheFolderHoweverItIsWritten) {
  struct Case {
    const char* racine;
    const char* cwd;  // nullptr: no "cwd"
    std::string place;
  };
  const Case cases[] = {
      {"/Users/moi/Projet/", nullptr, "Projet"},
      {"/Users/moi/Projet/.", nullptr, "Projet"},
      {"/Users/moi/Projet//./", "./src", "Projet/src"},
      {"Projet/", ".", "Projet"},
      {"/", nullptr, ""},
  };
  for (const auto& c : cases) {
    grant.racine = c.racine;
    json args = {{"command", "ls"}};
    if (c.cwd) args["cwd"] = c.cwd;
    const std::string question = ask_text("terminal.run", args.dump());
    EXPECT_EQ(first_line(question), terminal_question_in(c.place)) << c.racine;
  }
}

TEST_F(Confirmation, LongCommandsAreCutForDisplay) {
  const std::string exact(1500, 'x');
  const std::string longer = std::string(1499, 'x') + "éé";
  EXPECT_EQ(ask_text("terminal.run", json{{"command", exact}}.dump()),
            "L'agent veut exécuter sur ce PC (bash), dans « Projet » :\n\n" + exact + kTail);
  EXPECT_EQ(ask_text("terminal.run", json{{"command", longer}}.dump()),
            "L'agent veut exécuter sur ce PC (bash), dans « Projet » :\n\n" +
                std::string(1499, 'x') + "é\n[… commande tronquée à l'affichage]" + kTail);
}

TEST_F(Confirmation, MacroQuestion) {
  const auto lines = [](int count, char fill = 'l') {
    std::string module;
    for (int i = 1; i <= count; ++i)
      module += std::string(1, fill) + std::to_string(i) + "\n";
    return module;
  };
  const std::string head =
      "L'agent veut EXÉCUTER la macro VBA « Calcul » (arguments : [1,\"a\"]).\n\nSource : a.xlsx "
      "(jamais ouverte ni modifiée)\nCopie créée : b.xlsm\n\n";
  const std::string tail =
      "\n\nLa macro tourne dans LibreOffice avec vos droits sur ce PC, événements désactivés, 3 "
      "minutes au plus. En cas d'erreur ou de délai dépassé, la copie est retirée.\n\nL'exécuter ?";
  json args = {
      {"macro", "Calcul"}, {"arguments", {1, "a"}}, {"path", "a.xlsx"}, {"output", "b.xlsm"}};
  EXPECT_EQ(ask_text("document.excel_macro", args.dump()),
            head + "Aucun module importé : macro déjà présente dans le classeur." + tail);

  args["module"] = lines(41);
  std::string first40 = lines(40);
  first40.pop_back();
  EXPECT_EQ(ask_text("document.excel_macro", args.dump()),
            head + "Module importé dans la COPIE seulement :\n\n" + first40 +
                "\n… (41 lignes au total ; le code complet est dans le chat zelto)" + tail);

  args["module"] = std::string(2500, 'v');
  EXPECT_EQ(ask_text("document.excel_macro", args.dump()),
            head + "Module importé dans la COPIE seulement :\n\n" + std::string(2500, 'v') + tail);
  args["module"] = std::string(2501, 'v');
  EXPECT_EQ(ask_text("document.excel_macro", args.dump()),
            head + "Module importé dans la COPIE seulement :\n\n" + std::string(2500, 'v') +
                "\n… (1 lignes au total ; le code complet est dans le chat zelto)" + tail);

  args.erase("arguments");
  args.erase("module");
  EXPECT_NE(ask_text("document.excel_macro", args.dump()).find("(arguments : aucun)"),
            std::string::npos);
}

}  // namespace
