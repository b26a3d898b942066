#include "policy/grant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "policy/sauvegardes.h"
#include "policy/window_grant.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const std::string kNotLinked = "Connectez le compagnon avant de confirmer la mission";
const std::string kRunning = "Arrêter la mission avant de changer les permissions";
const std::string kInexact = "Origines HTTPS exactes requises";

const policy::Deploiement kTarget{.host = "deploy.example.org",
                                  .port = 22,
                                  .user = "deploy",
                                  .keyPath = "/home/moi/.ssh/id_ed25519",
                                  .remoteDir = "/var/www/site",
                                  .domain = ""};

std::vector<std::string> numbered_origins(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back("https://o" + std::to_string(i) + ".example");
  return out;
}

// A linked account with a chosen folder and counters left over from an earlier mission.
class GrantCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.connecte->set(true);
    state_.user_id->set("u-1");
    state_.dossier->set(folder_);
    state_.commandes_pc->set(7);
    state_.activite_ms->set(9000);
    request_.files = true;
  }

  fs::path backups() const { return dir_ / "local" / "sauvegardes"; }

  std::vector<fs::path> mission_folders() const {
    std::vector<fs::path> out;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(backups(), ignored))
      out.push_back(entry);
    return out;
  }

  std::expected<void, std::string> create() { return grant_inner(app_, state_, request_); }

  // A refused creation leaves every part it would have changed, and the disk, as they were.
  void expect_unchanged() {
    EXPECT_FALSE(state_.grant->get().has_value());
    EXPECT_EQ(state_.commandes_pc->get(), 7u);
    EXPECT_EQ(state_.activite_ms->get(), 9000u);
    EXPECT_TRUE(mission_folders().empty());
  }

  TempDir dir_;
  ScriptedApp app_{dir_.path()};
  fs::path folder_ = dir_ / "projet";
  State state_ = State::create("https://ide.example");
  GrantRequest request_;
};

TEST_F(GrantCreation, ChecksInOrderWithTheirSentences) {
  using Setup = std::function<void(State&, GrantRequest&)>;
  struct Case {
    const char* name;
    Setup setup;
    std::string expected;
  };
  policy::Grant held;
  held.mission = "old";
  held.deadline = std::chrono::steady_clock::now();
  const Case cases[] = {
      {"not linked, user id set", [](State& s, GrantRequest&) { s.connecte->set(false); },
       kNotLinked},
      {"linked, empty user id", [](State& s, GrantRequest&) { s.user_id->set(""); }, kNotLinked},
      {"not linked before a bound session",
       [](State& s, GrantRequest&) {
         s.connecte->set(false);
         s.session_mission->set("session-1");
       },
       kNotLinked},
      {"IDE session bound, no grant",
       [](State& s, GrantRequest&) { s.session_mission->set("session-1"); }, kRunning},
      {"grant held past its deadline", [&](State& s, GrantRequest&) { s.grant->set(held); },
       kRunning},
      {"no folder, invalid origins",
       [](State& s, GrantRequest& r) {
         s.dossier->set(std::nullopt);
         r.origins = {"http://example.com"};
       },
       "Choisir un dossier"},
      {"deploy without target", [](State&, GrantRequest& r) { r.deploy = true; },
       "Cible de déploiement requise"},
      {"deploy to a private host",
       [](State&, GrantRequest& r) {
         r.deploy = true;
         r.deploiement = kTarget;
         r.deploiement->host = "192.168.1.10";
       },
       "Hôte local ou privé refusé"},
      {"deploy refused before too many origins",
       [](State&, GrantRequest& r) {
         r.deploy = true;
         r.origins = numbered_origins(21);
       },
       "Cible de déploiement requise"},
      {"21 origins", [](State&, GrantRequest& r) { r.origins = numbered_origins(21); },
       "Périmètre trop large"},
      {"11 windows",
       [](State&, GrantRequest& r) { r.windows = std::vector<json>(11, json::object()); },
       "Périmètre trop large"},
      {"too many before an invalid origin",
       [](State&, GrantRequest& r) {
         r.origins = numbered_origins(21);
         r.origins[0] = "example.com";
       },
       "Périmètre trop large"},
      {"first failing origin wins",
       [](State&, GrantRequest& r) {
         r.origins = {"https://ok.example", "http://a.example", "example.com"};
       },
       kInexact},
      {"origin failure before windows",
       [](State&, GrantRequest& r) {
         r.origins = {"example.com"};
         r.windows = {json::object()};
       },
       "relative URL without a base"},
      {"one window",
       [](State&, GrantRequest& r) {
         r.windows = {json{{"pid", 42}}};
       },
       std::string(window_grant::INVENTAIRE_INDISPONIBLE)},
      {"windows before the capability check",
       [](State&, GrantRequest& r) {
         r.files = false;
         r.windows = {json{{"pid", 42}}};
       },
       std::string(window_grant::INVENTAIRE_INDISPONIBLE)},
      {"nothing granted", [](State&, GrantRequest& r) { r.files = false; },
       "Choisir au moins une capacité"},
      {"only terminal_auto",
       [](State&, GrantRequest& r) {
         r.files = false;
         r.terminal_auto = true;
       },
       "Choisir au moins une capacité"},
      {"only deploy with a valid target",
       [](State&, GrantRequest& r) {
         r.files = false;
         r.deploy = true;
         r.deploiement = kTarget;
       },
       "Choisir au moins une capacité"},
      {"a folder meta.json cannot name",
       [](State& s, GrantRequest&) { s.dossier->set(fs::path("/home/caf\xe9")); },
       "path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State state = State::create("https://ide.example");
    state.connecte->set(true);
    state.user_id->set("u-1");
    state.dossier->set(folder_);
    state.commandes_pc->set(7);
    state.activite_ms->set(9000);
    GrantRequest request;
    request.files = true;
    c.setup(state, request);
    const auto held_before = state.grant->get();
    const auto result = grant_inner(app_, state, request);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_EQ(state.grant->get().has_value(), held_before.has_value());
    EXPECT_EQ(state.commandes_pc->get(), 7u);
    EXPECT_EQ(state.activite_ms->get(), 9000u);
    EXPECT_TRUE(mission_folders().empty());
  }
}

TEST_F(GrantCreation, OriginsThatAreNotExactHttpsOrigins) {
  struct Case {
    std::string origin;
    std::string expected;
  };
  const Case cases[] = {
      {"example.com", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://example.com:65536", "invalid port number"},
      {"https://256.0.0.1", "invalid IPv4 address"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://exa mple.com", "invalid domain character"},
      {"https://xn--a.com", "invalid international domain name"},
      {"http://example.com", kInexact},
      {"wss://example.com", kInexact},
      {"https://example.com/app", kInexact},
      {"https://example.com//", kInexact},
      {"https://example.com?q=1", kInexact},
      {"https://example.com?", kInexact},
      {"https://example.com/?", kInexact},
      {"https://moi@example.com", kInexact},
      {"https://:secret@example.com", kInexact},
  };
  for (const auto& c : cases) {
    request_.origins = {"https://ok.example", c.origin};
    const auto result = create();
    ASSERT_FALSE(result.has_value()) << c.origin;
    EXPECT_EQ(result.error(), c.expected) << c.origin;
    expect_unchanged();
  }
}

TEST_F(GrantCreation, AcceptedOriginsAreNormalisedInOrder) {
  struct Case {
    std::string origin;
    std::string normalised;
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com"},
      {"HTTPS://Example.COM", "https://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:8443", "https://example.com:8443"},
      {"https://example.com/", "https://example.com"},
      {"https://example.com#section", "https://example.com"},
      {"https://example.com/#", "https://example.com"},
      {"https://@example.com", "https://example.com"},
      {"https://b\xC3\xBC"
       "cher.example",
       "https://xn--bcher-kva.example"},
      {"https://[0:0::1]:8443/", "https://[::1]:8443"},
      {"https://127.1", "https://127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    request_.origins = {c.origin, "https://b.example", c.origin};
    ASSERT_TRUE(create());
    const auto grant = state_.grant->exchange(std::nullopt);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->origins,
              (std::vector<std::string>{c.normalised, "https://b.example", c.normalised}));
  }
}

TEST_F(GrantCreation, TwentyOriginsAreAccepted) {
  request_.origins = numbered_origins(20);
  ASSERT_TRUE(create());
  EXPECT_EQ(state_.grant->get()->origins, numbered_origins(20));
}

TEST_F(GrantCreation, MakesTheMissionFolderAndStoresTheGrant) {
  state_.availability->with([](auto& a) { a.idleMinutes = 25; });
  GrantRequest pending;
  pending.documents = true;
  state_.grant_request->set(pending);
  request_.perimetre = policy::Perimetre::Poste;
  request_.browser = true;
  request_.origins = {"https://Example.com:443/"};
  request_.deploy = true;
  request_.deploiement = kTarget;

  const auto before = std::chrono::steady_clock::now();
  const std::uint64_t at_before = MetaMission::now_seconds();
  ASSERT_TRUE(create());
  const std::uint64_t at_after = MetaMission::now_seconds();
  const auto after = std::chrono::steady_clock::now();

  const auto grant = state_.grant->get();
  ASSERT_TRUE(grant);
  EXPECT_EQ(grant->mission.size(), 36u);
  EXPECT_EQ(uuid::hyphenated(uuid::parse(grant->mission).value()), grant->mission);
  EXPECT_EQ(grant->racine, folder_);
  EXPECT_EQ(grant->sauvegardes, backups() / grant->mission);
  EXPECT_EQ(mission_folders(), std::vector<fs::path>{grant->sauvegardes});
  EXPECT_EQ(grant->origins, std::vector<std::string>{"https://example.com"});
  EXPECT_TRUE(grant->windows.empty());
  EXPECT_EQ(grant->availability.idleMinutes, 25u);
  EXPECT_GE(grant->deadline, before + std::chrono::minutes(25));
  EXPECT_LE(grant->deadline, after + std::chrono::minutes(25));
  EXPECT_TRUE(grant->files && grant->browser && grant->deploy);
  EXPECT_FALSE(grant->documents || grant->browser_mcp || grant->terminal || grant->terminal_auto);
  EXPECT_EQ(grant->deploiement, kTarget);
  EXPECT_EQ(grant->perimetre, policy::Perimetre::Poste);

  EXPECT_EQ(state_.commandes_pc->get(), 0u);
  EXPECT_EQ(state_.activite_ms->get(), 0u);
  EXPECT_EQ(state_.grant_request->get(), pending);

  const std::string written = files::read_all(grant->sauvegardes / "meta.json").value();
  const json meta = json::parse(written);
  const std::uint64_t at = meta.at("at").get<std::uint64_t>();
  EXPECT_GE(at, at_before);
  EXPECT_LE(at, at_after);
  const MetaMission expected{.accountId = "u-1",
                             .at = at,
                             .mission = grant->mission,
                             .perimetre = policy::Perimetre::Poste,
                             .root = folder_};
  EXPECT_EQ(written, expected.encode().value());
}

TEST_F(GrantCreation, TerminalAutoOnlyWithTerminal) {
  struct Case {
    bool terminal;
    bool terminal_auto;
    bool granted_auto;
  };
  const Case cases[] = {
      {false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
  for (const auto& c : cases) {
    request_.terminal = c.terminal;
    request_.terminal_auto = c.terminal_auto;
    ASSERT_TRUE(create());
    const auto grant = state_.grant->exchange(std::nullopt);
    EXPECT_EQ(grant->terminal, c.terminal);
    EXPECT_EQ(grant->terminal_auto, c.granted_auto) << c.terminal << c.terminal_auto;
  }
}

TEST_F(GrantCreation, EachCreationIsANewMission) {
  ASSERT_TRUE(create());
  const auto first = state_.grant->exchange(std::nullopt);
  ASSERT_TRUE(create());
  const auto second = state_.grant->get();
  EXPECT_NE(first->mission, second->mission);
  EXPECT_EQ(mission_folders().size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(first->sauvegardes / "meta.json"));
  EXPECT_TRUE(fs::is_regular_file(second->sauvegardes / "meta.json"));
}

TEST_F(GrantCreation, BackupsRootFailures) {
  app_.fail_paths("no local data directory");
  EXPECT_EQ(create().error(), "no local data directory");
  expect_unchanged();

  TempDir other;
  fs::create_directories(other / "local");
  ASSERT_TRUE(files::write_atomic(other / "local" / "sauvegardes", "a file"));
  ScriptedApp blocked(other.path());
  EXPECT_EQ(grant_inner(blocked, state_, request_).error(), "File exists (os error 17)");
  expect_unchanged();
}

TEST(TexteErreurIo, OperatingSystemDescription) {
  EXPECT_EQ(texte_erreur_io(std::make_error_code(std::errc::no_such_file_or_directory)),
            "No such file or directory (os error 2)");
  EXPECT_EQ(texte_erreur_io(std::error_code(EACCES, std::system_category())),
            "Permission denied (os error 13)");
}

}  // namespace
