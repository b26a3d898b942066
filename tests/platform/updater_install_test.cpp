#include "platform/updater/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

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

TEST_F(UpdaterInstall, RefusesSymbolicLinksThatLeaveTheFolder) {
  const auto outside = [](const std::string& link) {
    return "paquet refusé : le lien symbolique « " + link +
           " » pointe hors du dossier de l'application";
  };
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;
    std::string error;
  } cases[] = {
      {"up", {{"up", "../outside"}}, outside("up")},
      {"absolute", {{"etc", "/etc"}}, outside("etc")},
      {"nested", {{"sidecar/up", "../../outside"}}, outside("sidecar/up")},
      {"through a link",
       {{"here", "."}, {"sidecar/up", "../here/../outside"}},
       outside("sidecar/up")},
  };
  for (const auto& [name, links, error] : cases) {
    SCOPED_TRACE(name);
    const auto source = root_ / ("new-" + name);
    make_app(source, "0.8.0");
    for (const auto& [link, target] : links)
      fs::create_symlink(target, source / link);
    make_package(source, root_ / "p.tar.gz");
    expect_refused(root_ / "p.tar.gz", error);
  }
}

TEST_F(UpdaterInstall, KeepsSymbolicLinksThatStayInside) {
  const auto source = root_ / "new";
  make_app(source, "0.8.0");
  fs::create_symlink("../node", source / "sidecar" / "node");
  fs::create_symlink("sidecar", source / "lib");
  fs::create_symlink("lib/../resources/payload.bin", source / "payload");
  fs::create_symlink("missing", source / "dangling");
  make_package(source, root_ / "p.tar.gz");
  {
    auto staging = install::Staging::create(app_);
    ASSERT_TRUE(staging) << staging.error();
    const auto done = install::install_package(root_ / "p.tar.gz", *staging, app_, "zelto-desktop");
    ASSERT_TRUE(done) << done.error();
  }
  EXPECT_EQ(snapshot(app_), snapshot(source));
}

TEST_F(UpdaterInstall, RefusesSpecialFiles) {
  const auto special = [](const std::string& name) {
    return "paquet refusé : « " + name +
           " » est un fichier spécial (périphérique, tube nommé ou socket)";
  };
  const auto fifo = root_ / "new-fifo";
  make_app(fifo, "0.8.0");
  ASSERT_EQ(::mkfifo((fifo / "sidecar" / "pipe").c_str(), 0644), 0);
  make_package(fifo, root_ / "fifo.tar.gz");
  expect_refused(root_ / "fifo.tar.gz", special("sidecar/pipe"));

  const auto device = root_ / "new-device";
  make_app(device, "0.8.0");
  ASSERT_TRUE(run("tar", {"-czf", (root_ / "device.tar.gz").string(), "-C", device.string(), ".",
                          "-C", "/dev", "null"}));
  // Only root may make a device node; anyone else sees tar fail on it, which refuses it as well.
  expect_refused(root_ / "device.tar.gz",
                 ::geteuid() == 0 ? special("null")
                                  : "décompression du paquet impossible : tar: null: Cannot mknod: "
                                    "Operation not permitted");
}

TEST_F(UpdaterInstall, DropsSetIdBits) {
  // A set-group-ID parent would also pass its bit on to every folder made in it.
  fs::permissions(root_ / "install", fs::perms::set_gid, fs::perm_options::add);
  const auto source = root_ / "new";
  make_app(source, "0.8.0");
  ::chmod((source / "zelto-desktop").c_str(), 06755);
  ::chmod((source / "sidecar").c_str(), 02755);
  ::chmod((source / "resources" / "payload.bin").c_str(), 04644);
  make_package(source, root_ / "p.tar.gz");
  {
    auto staging = install::Staging::create(app_);
    ASSERT_TRUE(staging) << staging.error();
    const auto done = install::install_package(root_ / "p.tar.gz", *staging, app_, "zelto-desktop");
    ASSERT_TRUE(done) << done.error();
  }
  const auto set_id = fs::perms::set_uid | fs::perms::set_gid;
  EXPECT_EQ(fs::status(app_).permissions() & set_id, fs::perms::none);
  std::size_t entries = 0;
  for (const auto& entry : fs::recursive_directory_iterator(app_)) {
    EXPECT_EQ(entry.symlink_status().permissions() & set_id, fs::perms::none) << entry.path();
    ++entries;
  }
  EXPECT_EQ(entries, snapshot(source).size());
  EXPECT_EQ(fs::status(app_ / "zelto-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(UpdaterInstall, ShowsTarsErrorForARefusedHardLink) {
  const auto source = root_ / "new";
  make_app(source, "0.8.0");
  fs::create_hard_link(source / "resources" / "payload.bin", source / "passwd");
  // tar makes the target relative again, with a notice first, and then fails to find it.
  ASSERT_TRUE(
      run("tar", {"-czPf", (root_ / "p.tar.gz").string(), "--sort=name",
                  "--transform=flags=h;s,.*,../../etc/passwd,", "-C", source.string(), "."}));
  expect_refused(root_ / "p.tar.gz",
                 "décompression du paquet impossible : tar: ./resources/payload.bin: Cannot hard "
                 "link to 'etc/passwd': No such file or directory");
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
