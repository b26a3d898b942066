#include "platform/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/installation_suite.h"
#include "updater_fixtures.h"

namespace {

using namespace updater_fixtures;

// Runs `executable` through updater::restart in a child process; its exit status.
int restart_in_child(const fs::path& executable) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)updater::restart(executable);
    ::_exit(111);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class UpdaterTest : public InstallationSuite {
 protected:
  // The simulator serves latest.json and the packages from the published folder.
  void SetUp() override {
    InstallationSuite::SetUp();
    fs::create_directories(published(""));
    control("PUT", "/manifest", {{"path", published("").string()}});
    fs::remove(published("latest.json"));
  }

  static fs::path published(const std::string& name) {
    return shared_->path() / "published" / name;
  }

  json section(bool require_signed_version = true) const {
    return {{"endpoints", {url("/desktop/latest.json")}},
            {"pubkey", keys_->pubkey_base64()},
            {"requireSignedVersion", require_signed_version}};
  }

  updater::Options options() const {
    updater::Options options;
    options.executable = install_ / "zelto-desktop";
    options.transport.extra_ca_file = simulator_->ca();
    return options;
  }

  updater::Updater make(const json& settings) const {
    auto built = updater::Updater::build(settings, options());
    EXPECT_TRUE(built) << built.error();
    return std::move(built).value();
  }

  // Publishes `version` with this package file (served under its own name) and signature text.
  void publish(const std::string& version, const std::string& package_name,
               const std::string& signature) const {
    const json manifest = {
        {"version", version},
        {"notes", "Notes de version"},
        {"pub_date", "2025-02-01T10:00:00Z"},
        {"platforms",
         {{updater::platform_key(),
           {{"url", url("/desktop/files/" + package_name)},
            {"signature", base64::encode(signature)}}}}},
    };
    write(published("latest.json"), manifest.dump());
  }

  // A package of a new test version, published under `name`; its path.
  fs::path package_of(const std::string& version, const std::string& name,
                      std::size_t payload = 1024) {
    const auto source = root_ / ("source-" + name);
    make_app(source, version, root_ / "restarted", payload);
    make_package(source, published(name));
    return published(name);
  }

  std::string installed_error(const updater::Updater& updater) const {
    const auto update = updater.check();
    EXPECT_TRUE(update && *update) << (update ? "no update" : update.error());
    if (!update || !*update) return {};
    const auto done = updater.download_and_install(**update, {}, {});
    EXPECT_FALSE(done);
    return done ? std::string() : done.error();
  }
};

TEST_F(UpdaterTest, BuildsFromTheBuiltInSection) {
  const auto built = updater::Updater::build(config::contexte_genere().plugins["updater"]);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->executable(), fs::read_symlink("/proc/self/exe"));
}

TEST_F(UpdaterTest, RefusesBrokenSettings) {
  const std::string bad = "réglages « updater » invalides : ";
  const struct {
    std::string name;
    std::function<void(json&)> edit;
    std::string error;
  } cases[] = {
      {"not an object", [](json& s) { s = "x"; }, bad + "un objet JSON est attendu"},
      {"no endpoints", [](json& s) { s.erase("endpoints"); },
       bad + "« endpoints » doit contenir une seule adresse"},
      {"two endpoints", [](json& s) { s["endpoints"].push_back("https://b.test/latest.json"); },
       bad + "« endpoints » doit contenir une seule adresse"},
      {"endpoint number", [](json& s) { s["endpoints"] = {1}; },
       bad + "« endpoints » doit contenir une seule adresse"},
      {"http endpoint", [](json& s) { s["endpoints"] = {"http://a.test/latest.json"}; },
       bad + "l'adresse du manifeste doit être en https"},
      {"no pubkey", [](json& s) { s.erase("pubkey"); }, bad + "clé publique absente"},
      {"blank pubkey", [](json& s) { s["pubkey"] = "  \n"; }, bad + "clé publique absente"},
      {"pubkey number", [](json& s) { s["pubkey"] = 5; }, bad + "clé publique absente"},
      {"pubkey not base64", [](json& s) { s["pubkey"] = "not base64!"; },
       "clé publique illisible : ce n'est pas du Base64"},
      {"pubkey not a key", [](json& s) { s["pubkey"] = base64::encode("hello"); },
       "clé publique illisible : une ligne de commentaire puis une ligne de clé sont attendues"},
      {"flag text", [](json& s) { s["requireSignedVersion"] = "true"; },
       bad + "« requireSignedVersion » doit être un booléen"},
  };
  for (const auto& [name, edit, error] : cases) {
    auto settings = section();
    edit(settings);
    const auto built = updater::Updater::build(settings, options());
    ASSERT_FALSE(built) << name;
    EXPECT_EQ(built.error(), error) << name;
  }
  auto spaced = section();
  spaced["pubkey"] = "  " + keys_->pubkey_base64() + "\n";
  EXPECT_TRUE(updater::Updater::build(spaced, options()));
  auto odd = options();
  odd.installed_version = "0.7";
  EXPECT_EQ(updater::Updater::build(section(), odd).error(),
            "version installée illisible : « 0.7 » n'est pas une version sémantique");
}

TEST_F(UpdaterTest, ReportsOnlyStrictlyNewerVersions) {
  const auto updater = make(section());
  const struct {
    std::string published;
    bool update;
  } cases[] = {
      {"0.8.0", true},          {"0.7.1-beta.1", true}, {"1.0.0", true},  {"0.7.0", false},
      {"0.7.0+build.9", false}, {"0.7.0-rc.1", false},  {"0.6.9", false}, {"0.0.1", false},
  };
  for (const auto& [version, expected] : cases) {
    publish(version, "p.tar.gz", sign(*keys_, keys_->pub, "version:" + version));
    const auto update = updater.check();
    ASSERT_TRUE(update) << update.error();
    ASSERT_EQ(update->has_value(), expected) << version;
    if (expected) {
      EXPECT_EQ((*update)->version, version);
      EXPECT_EQ((*update)->notes, "Notes de version");
      EXPECT_EQ((*update)->url, url("/desktop/files/p.tar.gz"));
    }
  }
  fault({{"endpoint", "latest"}, {"kind", "json"}, {"status", 204}, {"body", json::object()}});
  const auto nothing = updater.check();
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(nothing->has_value());
}

TEST_F(UpdaterTest, FindsNoUpdateWhenNothingIsPublished) {
  const auto update = make(section()).check();
  ASSERT_TRUE(update) << update.error();
  EXPECT_FALSE(update->has_value());
}

TEST_F(UpdaterTest, ReportsCheckFailures) {
  const auto updater = make(section());
  fault({{"endpoint", "latest"}, {"kind", "status"}, {"status", 404}});
  EXPECT_EQ(updater.check().error(),
            "le serveur a répondu 404 pour " + url("/desktop/latest.json"));

  write(published("latest.json"), "<html>");
  EXPECT_TRUE(updater.check().error().starts_with("manifeste illisible : "))
      << updater.check().error();

  write(published("latest.json"), R"({"version":"0.8.0","platforms":{}})");
  EXPECT_EQ(updater.check().error(), "manifeste invalide : aucun paquet pour la plateforme « " +
                                         updater::platform_key() + " »");

  fault({{"endpoint", "latest"}, {"kind", "status"}});
  EXPECT_EQ(updater.check().error(),
            "le serveur a répondu 500 pour " + url("/desktop/latest.json"));
}

TEST_F(UpdaterTest, VerifiesTheServersCertificate) {
  auto untrusting = options();
  untrusting.transport.extra_ca_file.reset();
  const auto updater = updater::Updater::build(section(), untrusting);
  ASSERT_TRUE(updater) << updater.error();
  const auto update = updater->check();
  ASSERT_FALSE(update);
  EXPECT_TRUE(
      update.error().starts_with("échec de la requête " + url("/desktop/latest.json") + " : "))
      << update.error();
}

TEST_F(UpdaterTest, DownloadsWithProgressInstallsAndRestarts) {
  const auto package = package_of("0.8.0", "zelto-0.8.0.tar.gz", 300000);
  const auto package_size = fs::file_size(package);
  publish("0.8.0", "zelto-0.8.0.tar.gz",
          sign(*keys_, package, "timestamp:1\tfile:zelto-0.8.0.tar.gz\tversion:0.8.0"));
  const auto updater = make(section());
  const auto update = updater.check();
  ASSERT_TRUE(update && *update);
  EXPECT_EQ((*update)->version, "0.8.0");

  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
  int finished = 0;
  std::size_t chunks_when_finished = 0;
  const auto done = updater.download_and_install(
      **update,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        chunks.emplace_back(length, total);
      },
      [&] {
        ++finished;
        chunks_when_finished = chunks.size();
      });
  ASSERT_TRUE(done) << done.error();

  EXPECT_GT(chunks.size(), 1u);
  std::uint64_t received = 0;
  for (const auto& [length, total] : chunks) {
    received += length;
    EXPECT_EQ(total, package_size);
  }
  EXPECT_EQ(received, package_size);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(chunks_when_finished, chunks.size());

  EXPECT_EQ(snapshot(install_), snapshot(root_ / "source-zelto-0.8.0.tar.gz"));
  EXPECT_EQ(names_in(install_.parent_path()), std::vector<std::string>{"zelto-desktop"});

  EXPECT_EQ(restart_in_child(updater.executable()), 0);
  EXPECT_EQ(read(root_ / "restarted"), "0.8.0 0\n");
}

TEST_F(UpdaterTest, InstallsWithoutVersionTokenWhenNotRequired) {
  const auto package = package_of("0.8.0", "plain.tar.gz");
  publish("0.8.0", "plain.tar.gz", sign(*keys_, package, "file:plain.tar.gz"));
  const auto update = make(section(false)).check();
  ASSERT_TRUE(update && *update);
  const auto done = make(section(false)).download_and_install(**update, {}, {});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(snapshot(install_), snapshot(root_ / "source-plain.tar.gz"));
  EXPECT_EQ(make(section()).download_and_install(**update, {}, {}).error(),
            "signature refusée : le commentaire de confiance ne nomme pas la version 0.8.0");
}

TEST_F(UpdaterTest, RefusalsLeaveTheInstallationAsItWas) {
  const std::string mismatch = "signature invalide : le paquet ne correspond pas à sa signature";
  const auto updater = make(section());
  const auto package = package_of("0.8.0", "good.tar.gz");
  const std::string good = sign(*keys_, package, "version:0.8.0 file:good.tar.gz");

  {
    SCOPED_TRACE("a flipped byte");
    auto bytes = read(package);
    bytes[bytes.size() / 2] ^= 0x20;
    write(published("flipped.tar.gz"), bytes);
    publish("0.8.0", "flipped.tar.gz", good);
    EXPECT_EQ(installed_error(updater), mismatch);
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("another key");
    const std::string by_other = sign(*other_, package, "version:0.8.0");
    publish("0.8.0", "good.tar.gz", by_other);
    EXPECT_TRUE(installed_error(updater).starts_with("signature faite avec une autre clé ("));
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("an edited trusted comment");
    std::string edited = good;
    edited.replace(edited.find("file:good"), 9, "file:evil");
    publish("0.8.0", "good.tar.gz", edited);
    EXPECT_EQ(installed_error(updater),
              "signature invalide : le commentaire de confiance a été modifié");
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("a trusted comment naming another version");
    publish("0.8.0", "good.tar.gz", sign(*keys_, package, "version:0.7.5 file:good.tar.gz"));
    EXPECT_EQ(installed_error(updater),
              "signature refusée : le commentaire de confiance ne nomme pas la version 0.8.0");
    publish("0.8.0", "good.tar.gz", sign(*keys_, package, "version:0.8.0-rc.1"));
    EXPECT_EQ(installed_error(updater),
              "signature refusée : le commentaire de confiance ne nomme pas la version 0.8.0");
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("a legacy signature of a modified file");
    const std::string legacy = sign(*keys_, package, "version:0.8.0", true);
    auto bytes = read(package);
    bytes.back() ^= 0x01;
    write(published("modified.tar.gz"), bytes);
    publish("0.8.0", "modified.tar.gz", legacy);
    EXPECT_EQ(installed_error(updater), mismatch);
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("a missing package");
    publish("0.8.0", "missing.tar.gz", good);
    EXPECT_EQ(installed_error(updater),
              "téléchargement impossible : le serveur a répondu 404 pour " +
                  url("/desktop/files/missing.tar.gz"));
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("a dropped connection");
    publish("0.8.0", "good.tar.gz", good);
    fault({{"endpoint", "package"}, {"kind", "drop"}});
    EXPECT_TRUE(
        installed_error(updater).starts_with("téléchargement impossible : échec de la requête " +
                                             url("/desktop/files/good.tar.gz") + " : "));
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("a signed package without the executable");
    const auto source = root_ / "broken";
    make_app(source, "0.8.0");
    fs::remove(source / "zelto-desktop");
    make_package(source, published("broken.tar.gz"));
    publish("0.8.0", "broken.tar.gz", sign(*keys_, published("broken.tar.gz"), "version:0.8.0"));
    EXPECT_EQ(installed_error(updater),
              "paquet incomplet : l'exécutable « zelto-desktop » manque ou n'est pas exécutable");
    expect_installation_unchanged();
  }
  {
    SCOPED_TRACE("the signed package after all that");
    publish("0.8.0", "good.tar.gz", good);
    const auto update = updater.check();
    ASSERT_TRUE(update && *update);
    const auto done = updater.download_and_install(**update, {}, {});
    EXPECT_TRUE(done) << done.error();
  }
}

TEST_F(UpdaterTest, NeverInstallsADowngrade) {
  const auto package = package_of("0.6.0", "old.tar.gz");
  updater::Update update{.version = "0.6.0",
                         .notes = "",
                         .pub_date = "",
                         .url = url("/desktop/files/old.tar.gz"),
                         .signature = {}};
  EXPECT_EQ(make(section()).download_and_install(update, {}, {}).error(),
            "la version « 0.6.0 » n'est pas plus récente que la version installée");
  expect_installation_unchanged();
}

TEST(UpdaterVersionToken, IsAWholeTokenOfTheTrustedComment) {
  const struct {
    std::string comment;
    bool names;
  } cases[] = {
      {"version:0.8.0", true},
      {"timestamp:1700000000\tfile:zelto.tar.gz\tversion:0.8.0", true},
      {"version:0.8.0 file:zelto.tar.gz", true},
      {"", false},
      {"version:0.8.00", false},
      {"version:0.8.0-rc.1", false},
      {"xversion:0.8.0", false},
      {"version: 0.8.0", false},
      {"Version:0.8.0", false},
      {"file:version:0.8.0", false},
      {"version:0.8.1 0.8.0", false},
  };
  for (const auto& [comment, names] : cases) {
    EXPECT_EQ(updater::names_version(comment, "0.8.0"), names) << comment;
  }
}

TEST(UpdaterRestart, ReportsAnExecutableThatCannotRun) {
  EXPECT_EQ(updater::restart("/nonexistent/zelto-desktop").error(),
            "redémarrage impossible : No such file or directory (os error 2)");
}

}  // namespace
