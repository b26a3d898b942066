#include "policy/screening.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/temp_dir.h"

namespace {

using Label = std::optional<std::string>;

const Label kWindowsSystem = "une zone système de Windows";
const Label kElevation = "une élévation ou une installation persistante";
const Label kSecurity = "la sécurité ou les disques du système";
const Label kCredentials = "des identifiants ou des comptes";
const Label kOtherProfile = "le profil d'un autre compte Windows";
const Label kSystemZone = "une zone système de Linux";
const Label kOtherAccount = "le dossier d'un autre compte";

struct Case {
  std::string command;
  Label label;
};

void expect_labels(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(policy::mentionne_hors_perimetre(c.command), c.label) << c.command;
  }
}

// The reference environment: a macOS account "moi", no Windows variables.
class Screening : public ::testing::Test {
 protected:
  ScopedEnv home_{"HOME", "/Users/moi"};
  ScopedEnv system_root_{"SystemRoot", std::nullopt};
  ScopedEnv user_profile_{"UserProfile", std::nullopt};
};

TEST_F(Screening, GroupsAndTheirOrder) {
  expect_labels({
      {"SUDO\tapt install x", kElevation},
      {"sudo\u00a0apt\u3000install x", kElevation},
      {"echo sudo", std::nullopt},
      {"echo sudo   ", std::nullopt},
      {"diskutil   ", std::nullopt},
      {"diskutil list", kSecurity},
      {"ls /usr/bin", kSystemZone},
      {"echo /USR/BIN/", kSystemZone},
      {"/usr/bin/git status", std::nullopt},
      {"/usr/bin/env python3 x.py", std::nullopt},
      {"echo x > /usr/bin/outil", kSystemZone},
      {"echo x >/usr/bin/outil", kSystemZone},
      {"echo x >> /usr/bin/outil", kSystemZone},
      {"cat /etc/hosts", kSystemZone},
      {"(cd /etc;ls)", kSystemZone},
      {"x=/private/etc/passwd", kSystemZone},
      {"cat '/System/Library/x'", kSystemZone},
      {"ls /dev/disk0", kSystemZone},
      {"cat /private/tmp/x", std::nullopt},
      {"ls /tmp", std::nullopt},
      {"ls /var/folders/ab/x", std::nullopt},
      {"cmd 2>/dev/null", std::nullopt},
      {"cat /dev/stdin", std::nullopt},
      {"ls /usrlocal /srv/x", std::nullopt},
      {"ls /Users/autre/Documents", kOtherAccount},
      {"ls /Users/moi/x", std::nullopt},
      {"ls /Users/$USER/x", std::nullopt},
      {"ls /home/${USER}/x", std::nullopt},
      {"ls /Users/ /home/", std::nullopt},
      {"ls /users/moi /users/autre", kOtherAccount},
      {"ls /home/autre", kOtherAccount},
      {"dir C:\\Windows", kWindowsSystem},
      {"ls 'C:\\Program Files'", kWindowsSystem},
      {"echo %WINDIR%", kWindowsSystem},
      {"Start-Process -Verb RunAs cmd", kElevation},
      {"start-process x -verb \"runas\"", kElevation},
      {"CreateObject(\"WScript.Shell\")", kElevation},
      {"bcdedit /set", kSecurity},
      {"type C:\\Users\\autre\\x.txt", kOtherProfile},
      {"type C:\\Users\\%USERNAME%\\x", std::nullopt},
      {"type c:\\users\\%username%\\x c:\\users\\autre\\y", std::nullopt},
      {"sudo cat c:\\windows\\x", kWindowsSystem},
      {"security find-generic-password -s x", kCredentials},
      {"cat ~/.ssh/id_rsa", kCredentials},
      {"cat ~/Library/Keychains/login.keychain-db", kCredentials},
      {"crontab -l > /etc/x", kElevation},
      {"", std::nullopt},
  });
}

TEST_F(Screening, AccountNamesComeFromTheEnvironment) {
  {
    const ScopedEnv home("HOME", std::nullopt);
    expect_labels({{"ls /Users/moi/x", kOtherAccount}, {"ls /Users/$USER/x", std::nullopt}});
  }
  {
    const ScopedEnv home("HOME", "/Users/Autre/");
    expect_labels({{"ls /Users/autre/Documents", std::nullopt}, {"ls /home/moi", kOtherAccount}});
  }
  {
    const ScopedEnv profile("UserProfile", "C:/Users/Autre/");
    expect_labels({{"type C:\\Users\\autre\\x.txt", std::nullopt},
                   {"type C:\\Users\\tiers\\x.txt", kOtherProfile}});
  }
  {
    const ScopedEnv profile("UserProfile", "autre");
    expect_labels({{"type C:\\Users\\autre\\x.txt", std::nullopt}});
  }
  {
    const ScopedEnv root("SystemRoot", "D:/WinNT/");
    expect_labels({{"dir d:\\winnt\\fonts", kWindowsSystem}, {"dir c:\\windows", std::nullopt}});
  }
}

TEST_F(Screening, UnixRulesAloneOnNormalisedText) {
  const std::pair<const char*, Label> cases[] = {
      {"sudo ls", kElevation},
      {"dir c:\\windows", std::nullopt},
      {"cat\u2003/etc/hosts", kSystemZone},
      {"cat ~/.netrc", kCredentials},
  };
  for (const auto& [text, label] : cases) {
    EXPECT_EQ(policy::mentionne_hors_perimetre_unix(text), label) << text;
  }
}

TEST(Variable, NormalisedValue) {
  const std::pair<std::optional<std::string>, Label> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"\\\\", std::nullopt},
      {"C:/Users/Moi/", "c:\\users\\moi"},
      {"C:\\WINDOWS\\\\", "c:\\windows"},
      {"C:\\Users\\ÉLODIE", "c:\\users\\élodie"},
      {"C:\\\xff", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    const ScopedEnv env("ZELTO_TEST_VARIABLE", value);
    EXPECT_EQ(policy::variable("ZELTO_TEST_VARIABLE"), expected) << value.value_or("(unset)");
  }
}

}  // namespace
