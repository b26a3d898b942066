#include "policy/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/config.h"
#include "platform/text.h"
#include "policy/zones.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRelative = "Chemin relatif requis (séparateurs /)";
constexpr const char* kForbidden = "Chemin interdit";
constexpr const char* kReserved = "Nom réservé";
constexpr const char* kLink = "Lien refusé";
constexpr const char* kShare =
    "Partage réseau ou chemin d'appareil refusé : le périmètre « poste entier » couvre les disques "
    "locaux";

std::string zone_message(const std::string& label) {
  return "Zone protégée (" + label +
         ") : l'agent n'y travaille pas, même avec le périmètre « poste entier ». Choisissez un "
         "dossier de travail (Documents, Bureau, un projet, un disque de données).";
}

// "ok:" and the result relative to `base` ("ok:" alone for `base` itself), or the error text.
std::string describe(const std::expected<fs::path, std::string>& result, const fs::path& base) {
  if (!result) return result.error();
  if (*result == base) return "ok:";
  return "ok:" + result->lexically_relative(base).string();
}

// A folder root with a sub-folder, a file, links inside it, and a folder named like a drive path.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path() / "racine";
    fs::create_directories(root_ / "sous" / "b");
    fs::create_directories(root_ / "C:\\x");
    std::ofstream(root_ / "fichier.txt") << "x";
    fs::create_directory_symlink(root_ / "sous", root_ / "lien");
    fs::create_symlink(root_ / "absent", root_ / "mort");
    fs::create_directory_symlink("/usr", root_ / "vers-usr");
    fs::create_directory_symlink(root_, tmp_.path() / "acces");
    canonical_ = fs::canonical(root_);
  }

  TempDir tmp_;
  fs::path root_;
  fs::path canonical_;
};

TEST_F(Folder, ValidatePathRules) {
  const std::string longest = [] {
    std::string s;
    while (s.size() < 512)
      s += "d/";
    return s;
  }();
  ASSERT_EQ(longest.size(), 512u);

  struct Case {
    std::string rel;
    std::string expected;
  };
  const Case cases[] = {
      {".", "ok:"},
      {"./", "ok:"},
      {"a//b/./c", "ok:a/b/c"},
      {"sous/b", "ok:sous/b"},
      {"nouveau/dossier/", "ok:nouveau/dossier"},
      {longest, "ok:" + longest.substr(0, 511)},
      {longest + "d", kRelative},
      {"", kRelative},
      {"/etc", kRelative},
      {"C:/x", kRelative},
      {"a\\b", kRelative},
      {".git/config", kForbidden},
      {"a/../b", kForbidden},
      {"..", kForbidden},
      {"a/.hidden", kForbidden},
      {"nom.", kForbidden},
      {"nom ", kForbidden},
      {"a|b", kForbidden},
      {"a\"b", kForbidden},
      {"a<b", kForbidden},
      {"a>b", kForbidden},
      {"a?b", kForbidden},
      {"a*b", kForbidden},
      {std::string("a\0b", 3), kForbidden},
      {"a\x1f"
       "b",
       kForbidden},
      {"a\x7f"
       "b",
       kForbidden},
      {"a\u0085b", kForbidden},
      {"a\u009fb", kForbidden},
      {"a\u00a0b", "ok:a\u00a0b"},
      {"con.txt", kReserved},
      {"Aux", kReserved},
      {"com1.log", kReserved},
      {"LPT9", kReserved},
      {"nul.tar.gz", kReserved},
      {"com10", "ok:com10"},
      {"console.txt", "ok:console.txt"},
      {"lpt", "ok:lpt"},
      {"con|", kForbidden},
      {"con.", kForbidden},
      {"lien", kLink},
      {"lien/b", kLink},
      {"mort", kLink},
      {"fichier.txt/x", "ok:fichier.txt/x"},
      {"absent/a|b", kForbidden},
      {"lien/a|b", kLink},
      {"a|b/lien", kForbidden},
      {"con/a|b", kReserved},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(policy::validate_path(root_, c.rel), canonical_), c.expected) << c.rel;
  }
}

TEST_F(Folder, ValidatePathCanonicalisesTheRootFirst) {
  EXPECT_EQ(describe(policy::validate_path(tmp_.path() / "acces", "sous"), canonical_), "ok:sous");
  EXPECT_EQ(describe(policy::validate_path(root_ / "lien", "b"), canonical_), "ok:sous/b");
  EXPECT_EQ(policy::validate_path(tmp_.path() / "absent", "x").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(policy::validate_path(tmp_.path() / "absent", "/x").error(), kRelative);
}

TEST_F(Folder, ResoudreDossierInFolderScopeIsValidatePath) {
  EXPECT_EQ(describe(policy::resoudre_dossier(root_, "sous", false), canonical_), "ok:sous");
  EXPECT_EQ(describe(policy::resoudre_dossier(root_, " sous", false), canonical_), "ok: sous");
  EXPECT_EQ(describe(policy::resoudre_dossier(root_, canonical_.string(), false), canonical_),
            kRelative);
  EXPECT_EQ(describe(policy::resoudre_dossier(root_, "lien", false), canonical_), kLink);
}

TEST_F(Folder, ResoudreDossierOnTheWholeComputer) {
  const ScopedEnv home("HOME", "/Users/moi");
  const ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const std::string padded = "   " + std::string(512, 'x') + "   ";
  struct Case {
    std::string requested;
    std::string expected;
  };
  const Case cases[] = {
      {"sous", "ok:sous"},
      {"  sous\t", "ok:sous"},
      {canonical_.string() + "/sous/b", "ok:sous/b"},
      {"lien", "ok:sous"},
      {(tmp_.path() / "acces").string(), "ok:"},
      {"", "Dossier de travail requis"},
      {" \n ", "Dossier de travail requis"},
      {"\\\\?\\", "Dossier de travail requis"},
      {std::string(513, 'x'), "Chemin de travail invalide (512 caractères au plus)"},
      {std::string("so\0us", 5), "Chemin de travail invalide (512 caractères au plus)"},
      {padded, "Dossier introuvable sur ce PC : " + std::string(512, 'x')},
      {"\\\\?\\UNC\\serveur\\partage", kShare},
      {"//serveur/partage", kShare},
      {"\\\\serveur\\partage", kShare},
      {"\\\\?\\C:\\x", "Dossier introuvable sur ce PC : C:\\x"},
      {"C:\\x", "Dossier introuvable sur ce PC : C:\\x"},
      {" absent ", "Dossier introuvable sur ce PC : absent"},
      {"mort", "Dossier introuvable sur ce PC : mort"},
      {"fichier.txt", "Ce n'est pas un dossier : fichier.txt"},
      {"/etc", zone_message("la configuration du système")},
      {"/", zone_message("la racine du disque")},
      {"vers-usr", zone_message("un dossier système")},
      {"/run", zone_message("un dossier système")},
      {"..", "ok:.."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(policy::resoudre_dossier(root_, c.requested, true), canonical_), c.expected)
        << c.requested;
  }
}

TEST(CheminUnix, TrimsLowerCasesAndDropsTrailingSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"  /Users/Moi//  ", "/users/moi"},
      {"/", ""},
      {"///", ""},
      {"/ÉTÉ/", "/été"},
      {"/İ", "/i\u0307"},
      {"relatif/", "relatif"},
      {"\u3000/tmp\u00a0", "/tmp"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(policy::chemin_unix(input), expected);
}

TEST(MoiUnix, ReadsHomeAtEachCall) {
  struct Case {
    std::optional<std::string> home;
    std::string folder;
    std::string name;
  };
  const Case cases[] = {
      {"/Users/Moi/", "/users/moi", "moi"},
      {"/home/moi", "/home/moi", "moi"},
      {"moi", "moi", "moi"},
      {"/", "", ""},
      {"", "", ""},
      {"/home/\xff", "", ""},
      {std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    const ScopedEnv home("HOME", c.home);
    const policy::UnixUser me = policy::moi_unix();
    EXPECT_EQ(me.home, c.folder) << c.home.value_or("(unset)");
    EXPECT_EQ(me.name, c.name) << c.home.value_or("(unset)");
  }
}

TEST(SousUnix, PrefixItselfOrBelowIt) {
  struct Case {
    const char* prefix;
    const char* path;
    bool under;
  };
  const Case cases[] = {
      {"/tmp", "/tmp", true}, {"/tmp", "/tmp/x", true}, {"/tmp", "/tmpx", false},
      {"/tmp", "/", false},   {"/tmp", "", false},      {"/tmp/x", "/tmp", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(policy::sous_unix(c.prefix, c.path), c.under) << c.path;
}

struct ZoneCase {
  std::string path;
  std::optional<std::string> label;
};

void expect_zones(const std::vector<ZoneCase>& cases) {
  for (const ZoneCase& c : cases) {
    EXPECT_EQ(policy::zone_protegee(c.path), c.label) << c.path;
  }
}

const std::string kIdentifier(config::app_identifier());
const std::string kOwn = "le dossier de zelto Desktop";
const std::string kSecrets = "un dossier d'identifiants, de réglages ou de secrets";
const std::string kOther = "le dossier d'un autre compte";
const std::string kOtherVolume = "un dossier système d'un autre volume";

TEST(ZoneProtegee, WithHome) {
  const ScopedEnv home("HOME", "/Users/Moi");
  const ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  expect_zones({
      {"/", "la racine du disque"},
      {"", "la racine du disque"},
      {"relatif/x", "chemin relatif"},
      {"/Volumes", "la liste des disques"},
      {"/volumes/", "la liste des disques"},
      {"/Volumes/Clé", std::nullopt},
      {"/Volumes/Clé/System/x", kOtherVolume},
      {"/VOLUMES/CLÉ/USERS", kOtherVolume},
      {"/Volumes/Clé/private/tmp/x", kOtherVolume},
      {"/Volumes/Clé/tmp/x", std::nullopt},
      {"/Volumes/Clé/home/x", std::nullopt},
      {"/Volumes/Clé/Documents", std::nullopt},
      {"/private/var/folders/xy", std::nullopt},
      {"/var/folders", std::nullopt},
      {"/tmp/x", std::nullopt},
      {"/private/tmp", std::nullopt},
      {"/private/etc", "un dossier système"},
      {"/etc/hosts", "la configuration du système"},
      {"/var/log", "un dossier système"},
      {"/System/Library", "macOS"},
      {"/Library/Fonts", "la bibliothèque système"},
      {"/usr/local/bin", "un dossier système"},
      {"/usrlocal", std::nullopt},
      {"/dev/null", "les périphériques"},
      {"/Applications/Safari.app", "les applications installées"},
      {"/opt/homebrew", "les logiciels installés"},
      {"/proc/1", "un dossier système"},
      {"/root", "le compte administrateur"},
      {"/.Spotlight-V100", "un dossier système"},
      {"/.Trashes/501", "un dossier système"},
      {"/Users", "le dossier des comptes"},
      {"/Users/Shared", kOther},
      {"/Users/moi", std::nullopt},
      {" /USERS/MOI/Documents/ ", std::nullopt},
      {"/Users/moi/Library", kSecrets},
      {"/Users/moi/library/Application Support/" + kIdentifier + "/x", kOwn},
      {"/Users/moi/Library/Application Support/autre", kSecrets},
      {"/Users/moi/.ssh/id_rsa", kSecrets},
      {"/Users/moi/.config/gcloud", kSecrets},
      {"/Users/moi/.config", std::nullopt},
      {"/Users/moi/.sshx", std::nullopt},
      {"/Users/moi/.Trash", kSecrets},
      {"/Users/moi/.local/share/" + text::lowercase(kIdentifier), kOwn},
      {"/Users/moi/.local/share/autre", std::nullopt},
      {"/home", "le dossier des comptes"},
      {"/home/autre/projet", kOther},
      {"/home/moi/projet", std::nullopt},
      {"/Users/moi/.local/share/keyrings/login.keyring", kSecrets},
      {"/Users/moi/.password-store", kSecrets},
      {"/Users/moi/.mozilla/firefox", kSecrets},
      {"/Users/moi/.config/google-chrome/Default", kSecrets},
      {"/Users/moi/.config/Chromium", kSecrets},
      {"/Users/moi/.thunderbird", kSecrets},
      {"/Users/moi/.config/gh/hosts.yml", kSecrets},
      {"/Users/moi/.cargo/credentials.toml", kSecrets},
      {"/Users/moi/.cargo/bin", std::nullopt},
      {"/Users/moi/.config/ghostty", std::nullopt},
      {"/run/user/1000", "un dossier système"},
      {"/srv/data", "un dossier système"},
      {"/mnt/usb", "un dossier système"},
      {"/media/moi/Clé", "un dossier système"},
      {"/snap/bin", "un dossier système"},
      {"/lib/x86_64-linux-gnu", "un dossier système"},
      {"/lib64", "un dossier système"},
      {"/mntx", std::nullopt},
      {"/Volumes/Clé/srv", kOtherVolume},
      {"/data/projet", std::nullopt},
  });
  EXPECT_EQ(policy::zone_protegee(fs::path("/etc/\xff")), "la configuration du système");
}

TEST(ZoneProtegee, WithoutUsableHome) {
  const ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  for (const std::optional<std::string>& value : {std::optional<std::string>(), {"/"}, {"/\xff"}}) {
    const ScopedEnv home("HOME", value);
    expect_zones({
        {"/Users", "le dossier des comptes"},
        {"/Users/moi", kOther},
        {"/Users/moi/Library", kOther},
        {"/home/moi/.ssh", kOther},
        {"/home/moi/.local/share/" + kIdentifier, kOther},
        {"/etc", "la configuration du système"},
        {"/data/projet", std::nullopt},
    });
  }
}

TEST(ZoneProtegee, DataFolderOfThisBuildFollowsXdgDataHome) {
  {
    const ScopedEnv home("HOME", "/home/moi");
    const ScopedEnv xdg("XDG_DATA_HOME", "/Data/XDG/");
    expect_zones({
        {"/data/xdg/" + kIdentifier + "/autorisations", kOwn},
        {"/data/xdg/autre", std::nullopt},
        {"/home/moi/.local/share/" + kIdentifier, std::nullopt},
    });
  }
  {
    const ScopedEnv home("HOME", std::nullopt);
    const ScopedEnv xdg("XDG_DATA_HOME", "/tmp/xdg");
    expect_zones({{"/tmp/xdg/" + kIdentifier, kOwn}, {"/tmp/xdg", std::nullopt}});
  }
  {
    const ScopedEnv home("HOME", "/home/moi");
    const ScopedEnv xdg("XDG_DATA_HOME", "");
    expect_zones({{"/home/moi/.local/share/" + kIdentifier + "/x", kOwn}});
  }
}

TEST(ZoneProtegee, HomeAndDataFolderReachedThroughSymbolicLinks) {
  const TempDir tmp;
  const fs::path real = tmp / "vrai";
  fs::create_directories(real / ".ssh");
  fs::create_directories(real / ".local" / "share" / kIdentifier);
  fs::create_directories(real / "projet");
  fs::create_directories(tmp / "xdg-vrai" / kIdentifier);
  fs::create_directory_symlink(real, tmp / "maison");
  fs::create_directory_symlink(tmp / "xdg-vrai", tmp / "xdg");
  const std::string link = (tmp / "maison").string();
  const ScopedEnv home("HOME", link);

  const policy::UnixUser me = policy::resolved_user();
  EXPECT_EQ(me.home, policy::chemin_unix(real.string()));
  EXPECT_EQ(me.name, "vrai");
  EXPECT_EQ(policy::moi_unix().name, "maison");

  struct Case {
    std::optional<std::string> xdg;
    std::string requested;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, link + "/.ssh", zone_message(kSecrets)},
      {std::nullopt, link + "/.local/share/" + kIdentifier, zone_message(kOwn)},
      {std::nullopt, link + "/projet", "ok:vrai/projet"},
      {std::nullopt, link, "ok:vrai"},
      {(tmp / "xdg").string(), "xdg/" + kIdentifier, zone_message(kOwn)},
      {(tmp / "xdg").string(), "xdg", "ok:xdg-vrai"},
  };
  for (const Case& c : cases) {
    const ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(describe(policy::resoudre_dossier(tmp.path(), c.requested, true), tmp.path()),
              c.expected)
        << c.requested;
  }
}

TEST(ZoneProtegee, AdministratorHomeIsTheUsersOwnWhenItIsHome) {
  const ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const std::string kAdministrator = "le compte administrateur";
  struct Case {
    std::string home;
    std::string path;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"/root", "/root", std::nullopt},
      {"/root/", "/root/projet", std::nullopt},
      {"/root", "/root/.ssh", kSecrets},
      {"/root", "/root/.local/share/" + kIdentifier, kOwn},
      {"/root", "/Volumes/Clé/root", kOtherVolume},
      {"/home/moi", "/root", kAdministrator},
      {"/home/moi", "/root/projet", kAdministrator},
      {"/root/sous", "/root/projet", kAdministrator},
  };
  for (const Case& c : cases) {
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(policy::zone_protegee(c.path), c.label) << c.home << " " << c.path;
  }
  const ScopedEnv home("HOME", "/root");
  const auto resolved = policy::resoudre_dossier("/tmp", "/root", true);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, fs::canonical("/root"));
}

TEST(Ouvrable, DocumentExtensionsOfTheWholeText) {
  const std::pair<const char*, bool> cases[] = {
      {"Rapport.PDF", true},
      {"notes.md", true},
      {"base.ACCDB", true},
      {"a/b/classeur.xlsm", true},
      {".md", true},
      {"archive.tar.gz", false},
      {"sans-extension", false},
      {"dossier.docx/fichier", false},
      {"a.md.", false},
      {"base.mdb", false},
      {"x.exe", false},
  };
  for (const auto& [path, openable] : cases)
    EXPECT_EQ(policy::ouvrable(path), openable) << path;
}

}  // namespace
