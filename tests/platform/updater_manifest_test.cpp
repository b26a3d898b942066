#include "platform/updater/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base64.h"
#include "platform/json.h"

namespace {

using updater::read_manifest;

const std::string kSignature =
    "untrusted comment: u\n" + base64::encode("ED" + std::string(8, 'i') + std::string(64, 's')) +
    "\ntrusted comment: version:0.8.0\n" + base64::encode(std::string(64, 'g')) + "\n";

json manifest() {
  return {
      {"version", "0.8.0"},
      {"notes", "Corrections"},
      {"pub_date", "2025-02-01T10:00:00Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", "https://example.test/desktop/files/zelto-0.8.0.tar.gz"},
          {"signature", base64::encode(kSignature)}}},
        {"darwin-aarch64", {{"url", "https://example.test/mac.tar.gz"}, {"signature", "x"}}}}},
  };
}

TEST(UpdaterManifest, ReadsTheEntryOfThisPlatform) {
  const auto release = read_manifest(manifest().dump(), "linux-x86_64");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, "0.8.0");
  EXPECT_EQ(release->semver,
            (config::SemVer{.major = 0, .minor = 8, .patch = 0, .pre = "", .build = ""}));
  EXPECT_EQ(release->notes, "Corrections");
  EXPECT_EQ(release->pub_date, "2025-02-01T10:00:00Z");
  EXPECT_EQ(release->url, "https://example.test/desktop/files/zelto-0.8.0.tar.gz");
  EXPECT_TRUE(release->signature.prehashed);
  EXPECT_EQ(release->signature.trusted_comment, "version:0.8.0");

  auto minimal = manifest();
  minimal.erase("notes");
  minimal["pub_date"] = nullptr;
  minimal["extra"] = {1, 2};
  const auto plain = read_manifest(minimal.dump(), "linux-x86_64");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->notes, "");
  EXPECT_EQ(plain->pub_date, "");
}

TEST(UpdaterManifest, RefusesBrokenManifests) {
  const std::string linux_entry = " pour la plateforme « linux-x86_64 »";
  const struct {
    std::string name;
    std::function<void(json&)> edit;
    std::string error;
  } cases[] = {
      {"not an object", [](json& m) { m = json::array(); },
       "manifeste invalide : un objet JSON est attendu"},
      {"no version", [](json& m) { m.erase("version"); },
       "manifeste invalide : « version » manque"},
      {"version number", [](json& m) { m["version"] = 8; },
       "manifeste invalide : « version » doit être un texte non vide"},
      {"version v", [](json& m) { m["version"] = "v0.8.0"; },
       "manifeste invalide : « v0.8.0 » n'est pas une version sémantique"},
      {"version of 900 kB", [](json& m) { m["version"] = "0.8.0-" + std::string(900 * 1024, 'x'); },
       "manifeste invalide : version trop longue : plus de 256 caractères"},
      {"notes", [](json& m) { m["notes"] = 1; },
       "manifeste invalide : « notes » doit être un texte"},
      {"pub_date", [](json& m) { m["pub_date"] = true; },
       "manifeste invalide : « pub_date » doit être un texte"},
      {"no platforms", [](json& m) { m.erase("platforms"); },
       "manifeste invalide : « platforms » doit être un objet"},
      {"platforms array", [](json& m) { m["platforms"] = json::array(); },
       "manifeste invalide : « platforms » doit être un objet"},
      {"no entry", [](json& m) { m["platforms"].erase("linux-x86_64"); },
       "manifeste invalide : aucun paquet pour la plateforme « linux-x86_64 »"},
      {"entry string", [](json& m) { m["platforms"]["linux-x86_64"] = "x"; },
       "manifeste invalide : l'entrée doit être un objet" + linux_entry},
      {"no url", [](json& m) { m["platforms"]["linux-x86_64"].erase("url"); },
       "manifeste invalide : « url » manque" + linux_entry},
      {"http url", [](json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://example.test/p"; },
       "manifeste invalide : « url » doit être une adresse https" + linux_entry},
      {"empty signature", [](json& m) { m["platforms"]["linux-x86_64"]["signature"] = ""; },
       "manifeste invalide : « signature » doit être un texte non vide" + linux_entry},
      {"signature text", [](json& m) { m["platforms"]["linux-x86_64"]["signature"] = kSignature; },
       "manifeste invalide : « signature » n'est pas du Base64" + linux_entry},
      {"signature garbage",
       [](json& m) { m["platforms"]["linux-x86_64"]["signature"] = base64::encode("hello"); },
       "manifeste invalide : signature illisible : quatre lignes au format minisign sont "
       "attendues"},
  };
  for (const auto& [name, edit, error] : cases) {
    auto edited = manifest();
    edit(edited);
    const auto release = read_manifest(edited.dump(), "linux-x86_64");
    ASSERT_FALSE(release) << name;
    EXPECT_EQ(release.error(), error) << name;
  }
}

TEST(UpdaterManifest, RefusesTextThatIsNotJson) {
  for (const std::string text : {"", "<html>", "{\"version\":\"0.8.0\",\"version\":\"0.9.0\"}"}) {
    const auto release = read_manifest(text, "linux-x86_64");
    ASSERT_FALSE(release) << text;
    EXPECT_TRUE(release.error().starts_with("manifeste illisible : ")) << release.error();
  }
}

TEST(UpdaterManifest, NamesThisMachinesPlatform) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(updater::platform_key(), "linux-x86_64");
#endif
  EXPECT_TRUE(updater::platform_key().starts_with("linux-") ||
              updater::platform_key().starts_with("darwin-"));
}

}  // namespace
