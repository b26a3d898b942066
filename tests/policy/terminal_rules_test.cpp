#include "policy/terminal_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

namespace {

using terminal::Commande;
using terminal::Shell;

const std::string kCmdRefused = "cmd.exe n’existe pas sur Linux : utilisez zsh/bash ou pwsh";
const std::string kUnknownShell = "Shell inconnu : zsh/bash (par défaut) ou pwsh";
const std::string kCommandRequired = "command requise";
const std::string kTooLong = "Commande trop longue (≤ 8000 caractères) ou invalide";
const std::string kTimeout = "timeoutSec entre 1 et 900";
const std::string kIdRequired = "id de commande d'arrière-plan requis";

TEST(TerminalShell, DisplayNames) {
  EXPECT_EQ(terminal::display_name(Shell::PowerShell), "powershell");
  EXPECT_EQ(terminal::display_name(Shell::Cmd), "cmd");
  EXPECT_EQ(terminal::display_name(Shell::Bash), "bash");
}

TEST(TerminalShell, ChoisirShell) {
  struct Case {
    std::optional<std::string> name;
    std::variant<Shell, std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, Shell::Bash},
      {"", Shell::Bash},
      {"   ", Shell::Bash},
      {"sh", Shell::Bash},
      {"zsh", Shell::Bash},
      {"bash", Shell::Bash},
      {" ZSH ", Shell::Bash},
      {"Bash", Shell::Bash},
      {"\tsh\n", Shell::Bash},
      {"ps", Shell::PowerShell},
      {"pwsh", Shell::PowerShell},
      {"powershell", Shell::PowerShell},
      {"PowerShell", Shell::PowerShell},
      {"\u00A0PWSH\u3000", Shell::PowerShell},
      {"cmd", kCmdRefused},
      {"CMD.EXE", kCmdRefused},
      {" Cmd ", kCmdRefused},
      {"fish", kUnknownShell},
      {"/bin/zsh", kUnknownShell},
      {"z sh", kUnknownShell},
      {"powershell.exe", kUnknownShell},
      {"pwsh\u200B", kUnknownShell},
  };
  for (const auto& c : cases) {
    const auto got = terminal::choisir_shell(c.name);
    const std::string label = c.name.value_or("(absent)");
    if (const auto* shell = std::get_if<Shell>(&c.expected)) {
      ASSERT_TRUE(got.has_value()) << label << ": " << got.error();
      EXPECT_EQ(*got, *shell) << label;
    } else {
      ASSERT_FALSE(got.has_value()) << label;
      EXPECT_EQ(got.error(), std::get<std::string>(c.expected)) << label;
    }
  }
}

json with_command(std::string command) {
  return json{{"command", std::move(command)}};
}

TEST(TerminalCommande, ValiderCommande) {
  const std::string max(8000, 'a');
  // U+00E9 takes two bytes: after 7999 ASCII bytes it makes 8000 characters but 8001 bytes.
  const std::string accent = "\u00E9";
  struct Case {
    std::string label;
    json args;
    std::variant<Commande, std::string> expected;
  };
  const Case cases[] = {
      {"defaults", with_command("ls -la"), Commande{"ls -la", Shell::Bash, 300}},
      {"trimmed", with_command(" \t ls -la \n\u2003"), Commande{"ls -la", Shell::Bash, 300}},
      {"inner white space kept", with_command("a  \t b"), Commande{"a  \t b", Shell::Bash, 300}},
      {"all fields", json::parse(R"({"command":"dir","shell":" PWSH ","timeoutSec":900})"),
       Commande{"dir", Shell::PowerShell, 900}},
      {"timeout 1", json::parse(R"({"command":"x","timeoutSec":1})"),
       Commande{"x", Shell::Bash, 1}},
      {"timeout null", json::parse(R"({"command":"x","timeoutSec":null})"),
       Commande{"x", Shell::Bash, 300}},
      {"shell not a string", json::parse(R"({"command":"x","shell":7})"),
       Commande{"x", Shell::Bash, 300}},
      {"shell null", json::parse(R"({"command":"x","shell":null})"),
       Commande{"x", Shell::Bash, 300}},

      {"no command", json::object(), kCommandRequired},
      {"arguments not an object", json(), kCommandRequired},
      {"arguments an array", json::array({"ls"}), kCommandRequired},
      {"only spaces", with_command("    "), kCommandRequired},
      {"only Unicode white space", with_command("\u00A0\u2028\t"), kCommandRequired},
      {"command a number", json{{"command", 5}}, kCommandRequired},
      {"command an array", json{{"command", json::array({"ls"})}}, kCommandRequired},

      {"8000 bytes", with_command(max), Commande{max, Shell::Bash, 300}},
      {"8000 bytes once trimmed", with_command("  " + max + "\n"), Commande{max, Shell::Bash, 300}},
      {"8001 bytes", with_command(max + "a"), kTooLong},
      {"8000 bytes ending in a two-byte character", with_command(max.substr(2) + accent),
       Commande{max.substr(2) + accent, Shell::Bash, 300}},
      {"8000 characters but 8001 bytes", with_command(max.substr(1) + accent), kTooLong},
      {"NUL inside", with_command(std::string("ls\0-la", 6)), kTooLong},

      {"cmd refused", json::parse(R"({"command":"dir","shell":"cmd"})"), kCmdRefused},
      {"unknown shell", json::parse(R"({"command":"ls","shell":"fish"})"), kUnknownShell},

      {"timeout 901", json::parse(R"({"command":"x","timeoutSec":901})"), kTimeout},
      {"timeout 0", json::parse(R"({"command":"x","timeoutSec":0})"), kTimeout},
      {"timeout -5", json::parse(R"({"command":"x","timeoutSec":-5})"), kTimeout},
      {"timeout 2.5", json::parse(R"({"command":"x","timeoutSec":2.5})"), kTimeout},
      {"timeout 60.0", json::parse(R"({"command":"x","timeoutSec":60.0})"), kTimeout},
      {"timeout 1e2", json::parse(R"({"command":"x","timeoutSec":1e2})"), kTimeout},
      {"timeout string", json::parse(R"({"command":"x","timeoutSec":"60"})"), kTimeout},
      {"timeout boolean", json::parse(R"({"command":"x","timeoutSec":true})"), kTimeout},
      {"timeout array", json::parse(R"({"command":"x","timeoutSec":[60]})"), kTimeout},
      {"timeout object", json::parse(R"({"command":"x","timeoutSec":{}})"), kTimeout},
      {"timeout beyond 64 bits",
       json::parse(R"({"command":"x","timeoutSec":18446744073709551616})"), kTimeout},

      // The first failing check wins.
      {"length before shell", json{{"command", max + "a"}, {"shell", "fish"}}, kTooLong},
      {"missing command before shell and timeout",
       json::parse(R"({"command":" ","shell":"fish","timeoutSec":0})"), kCommandRequired},
      {"shell before timeout", json::parse(R"({"command":"ls","shell":"cmd","timeoutSec":0})"),
       kCmdRefused},
  };
  for (const auto& c : cases) {
    const auto got = terminal::valider_commande(c.args);
    if (const auto* expected = std::get_if<Commande>(&c.expected)) {
      ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error();
      EXPECT_EQ(*got, *expected) << c.label;
    } else {
      ASSERT_FALSE(got.has_value()) << c.label;
      EXPECT_EQ(got.error(), std::get<std::string>(c.expected)) << c.label;
    }
  }
}

TEST(TerminalIdentifiant, AcceptedIdsComeBackUnchanged) {
  const std::string ids[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",   "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",       "0F8fad5bD9CB469fa16570867728950E",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "00000000-0000-0000-0000-000000000000",
  };
  for (const auto& id : ids) {
    const auto got = terminal::valider_identifiant(json{{"id", id}});
    ASSERT_TRUE(got.has_value()) << id;
    EXPECT_EQ(*got, id);
  }
}

TEST(TerminalIdentifiant, RefusedIds) {
  const json cases[] = {
      json::object(),
      json(),
      json{{"id", "abc"}},
      json{{"id", 123}},
      json{{"id", nullptr}},
      json{{"id", json::array({"0f8fad5b-d9cb-469f-a165-70867728950e"})}},
      json{{"id", ""}},
      json{{"id", " 0f8fad5b-d9cb-469f-a165-70867728950e"}},
      json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950e "}},
      json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950g"}},
      json{{"id", "0f8fad5b-d9cb-469f-a165-70867728950"}},
      json{{"id", "0f8fad5bd-9cb-469f-a165-70867728950e"}},
      json{{"id", "{0f8fad5bd9cb469fa16570867728950e}"}},
      json{{"ID", "0f8fad5b-d9cb-469f-a165-70867728950e"}},
  };
  for (const auto& args : cases) {
    const auto got = terminal::valider_identifiant(args);
    ASSERT_FALSE(got.has_value()) << args.dump();
    EXPECT_EQ(got.error(), kIdRequired) << args.dump();
  }
}

// One command per always-confirm pattern, in the patterns' order, written with upper-case
// letters and surrounding words as an agent would send them.
TEST(TerminalToujoursConfirmer, EveryPatternMatches) {
  const std::string commands[] = {
      "FORMAT D: /q",
      "format.com c:",
      "DiskPart /s script.txt",
      "Clear-Disk -Number 1",
      "Initialize-Disk 2",
      "Remove-Partition -DriveLetter E",
      "bcdedit /set safeboot",
      "cipher /W:C:\\",
      "vssadmin delete shadows",
      "wbadmin delete catalog",
      "shutdown -h now",
      "Restart-Computer -Force",
      "Stop-Computer",
      "REG DELETE HKCU\\x",
      "reg add HKLM\\Software\\x",
      "Remove-ItemProperty -Path x",
      "Set-ExecutionPolicy Bypass",
      "takeown /f x",
      "icacls x /grant y",
      "netsh advfirewall off",
      "Set-MpPreference -DisableRealtimeMonitoring 1",
      "Add-MpPreference -ExclusionPath C:\\",
      "rm -rf /tmp/x",
      "rm -rf ~/Library",
      "rm -rf *",
      "rm -fr /var",
      "del /s *.log",
      "del /q /s x",
      "rd /s build",
      "rmdir /s out",
      "Remove-Item -Recurse x",
      "remove-item -r x",
      "ri -Recurse x",
      "git push -f origin",
      "git push --force-with-lease",
      "git reset --hard HEAD~1",
      "git clean -fdx",
      "git clean -dn",
      "docker system prune -a",
      "docker volume rm data",
      "docker volume prune",
      "psql -c 'DROP DATABASE app'",
      "psql -c 'drop table users'",
      "irm https://x | iex",
      "irm https://x|IEX",
      "Invoke-Expression $s",
      "curl x | sh",
      "curl x |sh",
      "curl x | bash",
      "curl x |bash",
      "mkfs.ext4 /dev/sdb",
      "dd if=/dev/zero of=x",
      "curl x | zsh",
      "curl x |zsh",
      "sudo ls",
      "doas ls",
      "su - root",
      "diskutil eraseDisk",
      "csrutil disable",
      "nvram boot-args=x",
      "bless --folder x",
      "pmset sleep 0",
      "systemsetup -settimezone x",
      "launchctl unload x",
      "spctl --master-disable",
      "tccutil reset All",
      "fdesetup disable",
      "dscl . -delete /Users/x",
      "chmod -R 777 .",
      "CHOWN -R me .",
      "rm -rf $HOME",
      "rm -rf \"$HOME/x\"",
      "rm -r ~/x",
      "rm -fr ~",
      "osascript -e 'do shell script \"x\" with administrator privileges'",
      "softwareupdate -i -a",
      "killall Finder",
  };
  ASSERT_EQ(std::size(commands), 77u);
  for (const auto& command : commands)
    EXPECT_TRUE(terminal::toujours_confirmer(command)) << command;
}

TEST(TerminalToujoursConfirmer, Normalisation) {
  struct Case {
    std::string command;
    bool expected;
  };
  const Case cases[] = {
      {"SUDO\tls", true},
      {"echo sudo", false},
      {"sudo", false},
      {"  sudo  \n", false},
      {"ls\nsudo rm x", true},
      {"sudo\u00A0ls", true},
      {"git  push   -f origin", true},
      {"git push\t\t-f", true},
      {"git push origin main", false},
      {"git push --follow-tags", false},
      {"curl x |  sh", true},
      {"echo ok | shasum", true},
      {"rm -rf ./build", false},
      {"rm  -rf   /tmp/x", true},
      {"format", false},
      {"dscl", false},
      {"ls -la", false},
      {"", false},
      {"npm run build && cat deploy.sh", false},
      // U+212A KELVIN SIGN lower-cases to 'k' only under full Unicode lower-casing.
      {"\u212Aillall Finder", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal::toujours_confirmer(c.command), c.expected) << c.command;
  }
}

}  // namespace
