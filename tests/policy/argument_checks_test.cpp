#include "policy/argument_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "support/env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

template <typename T>
std::string describe(const std::expected<T, std::string>& result) {
  if (!result) return result.error();
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else {
    return "ok:" + *result;
  }
}

// The cases of a table in the worker's test fixtures, which its own checks are tested against
// too, so that the two cannot drift; none when the file cannot be read.
json shared_cases(const std::string& name) {
  std::ifstream file(std::string(ZELTO_SOURCE_DIR) + "/sidecar/test/fixtures/" + name);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const auto table = jsonio::parse(text);
  return table && table->contains("cases") ? table->at("cases") : json::array();
}

TEST(CommandeMcpLocal, SharedTableOfCases) {
  const json cases = shared_cases("mcp-local-commands.json");
  ASSERT_GT(cases.size(), 0U);
  for (const json& c : cases) {
    const std::string expected = c.contains("command") ? "ok:" + c["command"].get<std::string>()
                                                       : c["error"].get<std::string>();
    EXPECT_EQ(describe(policy::commande_mcp_local(c["args"])), expected) << c["args"].dump();
  }
}

TEST(ValidateDeploiement, FieldsInOrder) {
  const policy::Deploiement valid{.host = "deploy.example.org",
                                  .port = 22,
                                  .user = "deploy.user_1-x",
                                  .keyPath = "/home/moi/.ssh/id_ed25519",
                                  .remoteDir = "/var/www/site_1",
                                  .domain = ""};
  using Edit = std::function<void(policy::Deploiement&)>;
  const auto host = [](std::string h) { return Edit([h](auto& t) { t.host = h; }); };
  const auto dir = [](std::string d) { return Edit([d](auto& t) { t.remoteDir = d; }); };
  struct Case {
    const char* name;
    Edit edit;
    std::string expected;
  };
  const std::string local = "Hôte local ou privé refusé";
  const std::string bad_host = "Hôte de déploiement invalide";
  const std::string bad_dir = "Dossier distant invalide";
  const Case cases[] = {
      {"valid", [](auto&) {}, "ok"},
      {"253 bytes", host(std::string(253, 'a')), "ok"},
      {"254 bytes", host(std::string(254, 'a')), bad_host},
      {"bad host before port",
       [](auto& t) {
         t.host = "a b";
         t.port = 0;
       },
       bad_host},
      {"local before port",
       [](auto& t) {
         t.host = "localhost";
         t.port = 0;
       },
       local},
      {"port 0",
       [](auto& t) {
         t.port = 0;
         t.user = "";
       },
       "Port SSH invalide"},
      {"empty user", [](auto& t) { t.user = ""; }, "Utilisateur SSH invalide"},
      {"accented user", [](auto& t) { t.user = "dé"; }, "Utilisateur SSH invalide"},
      {"64-byte user", [](auto& t) { t.user = std::string(64, 'u'); }, "ok"},
      {"65-byte user", [](auto& t) { t.user = std::string(65, 'u'); }, "Utilisateur SSH invalide"},
      {"empty key", [](auto& t) { t.keyPath = ""; }, "Chemin de clé invalide"},
      {"NUL in key", [](auto& t) { t.keyPath = std::string("a\0b", 3); }, "Chemin de clé invalide"},
      {"1024-byte key", [](auto& t) { t.keyPath = std::string(1024, 'k'); }, "ok"},
      {"1025-byte key", [](auto& t) { t.keyPath = std::string(1025, 'k'); },
       "Chemin de clé invalide"},
      {"dot-dot", dir("/var/www/../x"), bad_dir},
      {"dot-dot inside a name", dir("/var/a..b"), bad_dir},
      {"relative", dir("var/www"), bad_dir},
      {"empty dir", dir(""), bad_dir},
      {"space", dir("/var/www x"), bad_dir},
      {"512 bytes", dir("/" + std::string(511, 'd')), "ok"},
      {"513 bytes", dir("/" + std::string(512, 'd')), bad_dir},
      {"domain", [](auto& t) { t.domain = "Site-1.example.org"; }, "ok"},
      {"domain underscore", [](auto& t) { t.domain = "a_b.org"; }, "Domaine invalide"},
      {"254-byte domain", [](auto& t) { t.domain = std::string(254, 'd'); }, "Domaine invalide"},
  };
  for (const Case& c : cases) {
    policy::Deploiement target = valid;
    c.edit(target);
    EXPECT_EQ(describe(policy::validate_deploiement(target)), c.expected) << c.name;
  }
}

// The worker checks the same hosts against the same table (sidecar/test/deploy.test.mjs).
TEST(ValidateDeploiement, HostsAsTheWorkerChecksThem) {
  const json cases = shared_cases("deploy-hosts.json");
  ASSERT_GT(cases.size(), 0U);
  for (const json& c : cases) {
    policy::Deploiement target{.host = c["host"].get<std::string>(),
                               .port = 22,
                               .user = "deploy",
                               .keyPath = "/home/moi/.ssh/id_ed25519",
                               .remoteDir = "/var/www/site",
                               .domain = ""};
    const std::string expected = c["error"].is_null() ? "ok" : c["error"].get<std::string>();
    EXPECT_EQ(describe(policy::validate_deploiement(target)), expected) << target.host;
  }
}

class Macro : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.path() / "lien-cible");
    fs::create_directory_symlink(tmp_.path() / "lien-cible", tmp_.path() / "lien");
  }

  std::string check(const json& edits) const {
    json args = {{"path", "Budget.XLSX"},
                 {"output", "budget.xlsm"},
                 {"macro", "Module1.Lancer"},
                 {"module", "Sub Lancer()\nEnd Sub"}};
    for (const auto& [key, value] : edits.items()) {
      if (value == "<absent>") {
        args.erase(key);
      } else {
        args[key] = value;
      }
    }
    return describe(policy::valider_macro(tmp_.path(), args));
  }

  TempDir tmp_;
};

TEST_F(Macro, ChecksInOrder) {
  const std::string absent = "<absent>";
  const std::string bad_name = "Nom de macro invalide : « Macro » ou « Module.Macro »";
  const std::string bad_module = "module : code .bas non vide, 200 000 octets au plus";
  const std::string bad_argument = "Arguments acceptés : texte (≤ 2000), nombre ou booléen";
  const std::string no_macro_in_xlsx =
      "Un .xlsx ne contient aucune macro : fournir le module .bas à importer dans la copie";
  struct Case {
    json edits;
    std::string expected;
  };
  std::string accented_2000;
  for (int i = 0; i < 2000; ++i)
    accented_2000 += "é";
  const Case cases[] = {
      {json::object(), "ok"},
      {{{"path", absent}}, "Classeur source requis"},
      {{{"path", 3}, {"output", absent}}, "Classeur source requis"},
      {{{"output", absent}}, "Copie de sortie .xlsm requise"},
      {{{"path", "a.csv"}, {"output", "b.xlsx"}},
       "Classeur source .xlsx, .xlsm, .xlsb ou .xls requis"},
      {{{"output", "b.xlsx"}}, "La sortie doit être un nouveau classeur .xlsm"},
      {{{"path", "a.xlsm"}, {"output", "A.XLSM"}},
       "Une copie distincte est requise : la source n'est jamais modifiée"},
      {{{"path", "a.XLSB"}, {"module", absent}}, "ok"},
      {{{"path", "a.xls"}, {"module", absent}}, "ok"},
      {{{"path", "../a.xlsx"}, {"output", "/b.xlsm"}}, "Chemin interdit"},
      {{{"output", "/b.xlsm"}}, "Chemin relatif requis (séparateurs /)"},
      {{{"path", "lien/a.xlsx"}}, "Lien refusé"},
      {{{"output", "lien/b.xlsm"}, {"macro", absent}}, "Lien refusé"},
      {{{"macro", absent}}, "Nom de la macro requis"},
      {{{"macro", 1}}, "Nom de la macro requis"},
      {{{"macro", "Lancer"}}, "ok"},
      {{{"macro", "Module.Sous.Macro"}}, bad_name},
      {{{"macro", "_Macro"}}, bad_name},
      {{{"macro", "Module."}}, bad_name},
      {{{"macro", ".Macro"}}, bad_name},
      {{{"macro", "Mod.1x"}}, bad_name},
      {{{"macro", "Mäcro"}}, bad_name},
      {{{"macro", "M" + std::string(63, '_')}}, "ok"},
      {{{"macro", "M" + std::string(64, '_')}}, bad_name},
      {{{"macro", "a b"}, {"module", 5}}, bad_name},
      {{{"module", absent}}, no_macro_in_xlsx},
      {{{"path", "budget.xlsx"}, {"module", absent}}, no_macro_in_xlsx},
      {{{"path", "budget.xlsm"}, {"output", "copie.xlsm"}, {"module", absent}}, "ok"},
      {{{"module", " \n\t"}}, bad_module},
      {{{"module", 5}}, bad_module},
      {{{"module", nullptr}}, bad_module},
      {{{"module", std::string(200000, 'x')}}, "ok"},
      {{{"module", std::string(200001, 'x')}}, bad_module},
      {{{"arguments", {true, 3, 1.5, "x"}}}, "ok"},
      {{{"arguments", json::array()}}, "ok"},
      {{{"arguments", {nullptr}}}, bad_argument},
      {{{"arguments", {json::array({1})}}}, bad_argument},
      {{{"arguments", {json::object()}}}, bad_argument},
      {{{"arguments", "x"}}, "arguments : liste attendue"},
      {{{"arguments", nullptr}}, "arguments : liste attendue"},
      {{{"arguments", json(std::vector<int>(10, 1))}}, "ok"},
      {{{"arguments", json(std::vector<std::nullptr_t>(11, nullptr))}},
       "arguments : 10 valeurs au plus"},
      {{{"arguments", {accented_2000}}}, "ok"},
      {{{"arguments", {accented_2000 + "é"}}}, bad_argument},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check(c.edits), c.expected) << c.edits.dump();
}

}  // namespace
