#include "policy/records.h"

#include <gtest/gtest.h>

namespace {

using policy::Perimetre;

TEST(Perimetre, JsonForms) {
  EXPECT_EQ(policy::perimetre_to_json(Perimetre::Dossier), "dossier");
  EXPECT_EQ(policy::perimetre_to_json(Perimetre::Poste), "poste");
  struct Case {
    const char* text;
    std::optional<Perimetre> read;
  };
  const Case cases[] = {
      {R"("dossier")", Perimetre::Dossier},
      {R"("poste")", Perimetre::Poste},
      {R"({"poste": null})", Perimetre::Poste},
      {R"({"dossier": null})", Perimetre::Dossier},
      {R"("Poste")", std::nullopt},
      {R"({"poste": 1})", std::nullopt},
      {R"({"poste": null, "dossier": null})", std::nullopt},
      {"1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = policy::perimetre_from_json(json::parse(c.text));
    EXPECT_EQ(read ? std::optional(*read) : std::nullopt, c.read) << c.text;
  }
  EXPECT_EQ(policy::perimetre_from_json(json("Poste")).error(),
            "unknown variant `Poste`, expected `dossier` or `poste`");
}

TEST(Deploiement, WritesSortedKeysAndKeepsAnEmptyDomain) {
  const policy::Deploiement target{.host = "example.org",
                                   .port = 2222,
                                   .user = "deploy",
                                   .keyPath = "/home/a/.ssh/id_ed25519",
                                   .remoteDir = "/var/www",
                                   .domain = ""};
  EXPECT_EQ(jsonio::compact(target.to_json()),
            R"({"domain":"","host":"example.org","keyPath":"/home/a/.ssh/id_ed25519",)"
            R"("port":2222,"remoteDir":"/var/www","user":"deploy"})");
}

TEST(GrantRequestFromAuthorize, OnlyTrueBooleansAndExactPoste) {
  const auto request = GrantRequest::from_authorize_args(json::parse(R"({
    "files": true, "documents": "true", "browser": 1, "browserMcp": true,
    "terminal": false, "terminalAuto": true, "perimetre": "Poste",
    "origins": ["https://a.example", 3, null, {"x": 1}, "https://b.example"]
  })"));
  EXPECT_TRUE(request.files);
  EXPECT_FALSE(request.documents);
  EXPECT_FALSE(request.browser);
  EXPECT_TRUE(request.browser_mcp);
  EXPECT_FALSE(request.terminal);
  EXPECT_FALSE(request.terminal_auto);
  EXPECT_FALSE(request.deploy);
  EXPECT_EQ(request.perimetre, Perimetre::Dossier);
  EXPECT_EQ(request.origins, (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_FALSE(request.deploiement);
  EXPECT_TRUE(request.windows.empty());

  const auto poste = GrantRequest::from_authorize_args(json::parse(
      R"({"terminal": true, "terminalAuto": true, "perimetre": "poste", "origins": "x"})"));
  EXPECT_TRUE(poste.terminal);
  EXPECT_TRUE(poste.terminal_auto);
  EXPECT_EQ(poste.perimetre, Perimetre::Poste);
  EXPECT_TRUE(poste.origins.empty());

  EXPECT_EQ(GrantRequest::from_authorize_args(json()), GrantRequest{});
}

TEST(OperationFromRequest, MissingActionOrArguments) {
  const auto full = policy::Operation::from_request(
      "m1", json::parse(R"({"requestId": "r", "action": "files.read", "args": {"path": "a"}})"));
  EXPECT_EQ(full.mission, "m1");
  EXPECT_EQ(full.action, "files.read");
  EXPECT_EQ(full.args, json::parse(R"({"path": "a"})"));

  const auto bare = policy::Operation::from_request("m1", json::parse(R"({"action": 5})"));
  EXPECT_EQ(bare.action, "");
  EXPECT_TRUE(bare.args.is_null());
}

TEST(GrantFromRequest, TerminalAutoNeedsTerminalAndCopiesAreDeep) {
  GrantRequest request;
  request.files = true;
  request.terminal_auto = true;
  request.perimetre = Perimetre::Poste;
  request.deploiement = policy::Deploiement{
      .host = "h", .port = 22, .user = "u", .keyPath = "k", .remoteDir = "/r", .domain = ""};
  availability::Availability schedule;
  schedule.idleMinutes = 15;
  const auto deadline = std::chrono::steady_clock::now();

  auto grant = policy::Grant::from_request(request, "id", "/tmp/r", "/tmp/s", schedule, deadline);
  EXPECT_TRUE(grant.files);
  EXPECT_FALSE(grant.terminal);
  EXPECT_FALSE(grant.terminal_auto);
  EXPECT_EQ(grant.perimetre, Perimetre::Poste);
  EXPECT_EQ(grant.availability.idleMinutes, 15u);
  EXPECT_EQ(grant.deadline, deadline);

  request.terminal = true;
  EXPECT_TRUE(
      policy::Grant::from_request(request, "id", "/r", "/s", schedule, deadline).terminal_auto);

  // The grant owns its copies: changing the request or the copy leaves the other untouched.
  request.deploiement->host = "changed";
  EXPECT_EQ(grant.deploiement->host, "h");
  policy::Grant copy = grant;
  copy.windows[7] = json::object();
  copy.availability.mode = "once";
  EXPECT_TRUE(grant.windows.empty());
  EXPECT_EQ(grant.availability.mode, "always");
}

}  // namespace
