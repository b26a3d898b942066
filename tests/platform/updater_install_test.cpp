#include "platform/updater/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "updater_fixtures.h"

namespace {

namespace install = updater::install;
using namespace updater_fixtures;

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    make_app(app_, "0.7.0");
    before_ = snapshot(app_);
  }

  // Installs the package and expects the given refusal, with nothing changed or left behind.
  void expect_refused(const fs::path& package, const std::string& error) {
    {
      auto staging = install::Staging::create(app_);
      ASSERT_TRUE(staging) << staging.error();
      const auto done = install::install_package(package, *staging, app_, "zelto-desktop");
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), error);
    }
    EXPECT_EQ(snapshot(app_), before_);
    EXPECT_EQ(names_in(root_ / "install"), std::vector<std::string>{"zelto-desktop"});
  }

  TempDir dir_;
  fs::path root_ = dir_.path();
  fs::path app_ = root_ / "install" / "zelto-desktop";
  std::map<std::string, std::string> before_;
};

TEST_F(UpdaterInstall, SwapsTheUnpackedFolderIn) {
  make_app(root_ / "new", "0.8.0");
  make_package(root_ / "new", root_ / "p.tar.gz");
  {
    auto staging = install::Staging::create(app_);
    ASSERT_TRUE(staging) << staging.error();
    EXPECT_EQ(staging->path().parent_path(), root_ / "install");
    const auto done = install::install_package(root_ / "p.tar.gz", *staging, app_, "zelto-desktop");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(snapshot(staging->path() / "app"), before_);
  }
  EXPECT_EQ(snapshot(app_), snapshot(root_ / "new"));
  EXPECT_EQ(names_in(root_ / "install"), std::vector<std::string>{"zelto-desktop"});
}

TEST_F(UpdaterInstall, RefusesMembersOutsideTheFolder) {
  write(root_ / "outside", "x");
  fs::create_directories(root_ / "d");
  ASSERT_TRUE(run("tar", {"-czPf", (root_ / "up.tar.gz").string(), "-C", (root_ / "d").string(),
                          "../outside"}));
  expect_refused(root_ / "up.tar.gz",
                 "paquet refusé : le chemin « ../outside » sort du dossier de l'application");
  ASSERT_TRUE(run("tar", {"-czPf", (root_ / "abs.tar.gz").string(), (root_ / "outside").string()}));
  expect_refused(root_ / "abs.tar.gz", "paquet refusé : le chemin « " +
                                           (root_ / "outside").string() +
                                           " » sort du dossier de l'application");
  EXPECT_FALSE(fs::exists(root_ / "install" / "outside"));
}

TEST_F(UpdaterInstall, RefusesPackagesWithoutARunnableExecutable) {
  const std::string incomplete =
      "paquet incomplet : l'exécutable « zelto-desktop » manque ou n'est pas exécutable";
  const struct {
    std::string name;
    std::function<void(const fs::path&)> edit;
  } cases[] = {
      {"missing", [](const fs::path& app) { fs::remove(app / "zelto-desktop"); }},
      {"not executable",
       [](const fs::path& app) { fs::permissions(app / "zelto-desktop", fs::perms::owner_read); }},
      {"a folder",
       [](const fs::path& app) {
         fs::remove(app / "zelto-desktop");
         fs::create_directory(app / "zelto-desktop");
       }},
      {"a link",
       [](const fs::path& app) {
         fs::rename(app / "zelto-desktop", app / "real");
         fs::create_symlink("real", app / "zelto-desktop");
       }},
  };
  for (const auto& [name, edit] : cases) {
    SCOPED_TRACE(name);
    const auto source = root_ / ("new-" + name);
    make_app(source, "0.8.0");
    edit(source);
    make_package(source, root_ / "p.tar.gz");
    expect_refused(root_ / "p.tar.gz", incomplete);
  }
}

TEST_F(UpdaterInstall, RefusesWhatIsNotAGzipTarball) {
  write(root_ / "noise.tar.gz", random_bytes(4096, 3));
  expect_refused(root_ / "noise.tar.gz", "paquet illisible : gzip: stdin: not in gzip format");
  ASSERT_TRUE(run("tar", {"-czf", (root_ / "empty.tar.gz").string(), "-T", "/dev/null"}));
  expect_refused(root_ / "empty.tar.gz", "paquet refusé : l'archive est vide");
}

TEST_F(UpdaterInstall, NeedsAParentFolderItCanWriteIn) {
  const auto nowhere = install::Staging::create(root_ / "missing" / "zelto-desktop");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "impossible de préparer la mise à jour dans " +
                                 (root_ / "missing").string() +
                                 " : No such file or directory (os error 2)");
  if (::geteuid() == 0) return;  // root writes anywhere
  fs::permissions(root_ / "install", fs::perms::owner_read | fs::perms::owner_exec);
  const auto staging = install::Staging::create(app_);
  fs::permissions(root_ / "install", fs::perms::owner_all);
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error(), "impossible de préparer la mise à jour dans " +
                                 (root_ / "install").string() +
                                 " : Permission denied (os error 13)");
}

}  // namespace
