#include "config/config.h"

#include <gtest/gtest.h>

#include "platform/base64.h"

namespace {

TEST(Config, AddressesDeriveFromTheIdeAddress) {
  const std::string base(config::ide_url());
  ASSERT_TRUE(base.starts_with("https://"));
  EXPECT_FALSE(base.ends_with("/"));
  EXPECT_EQ(config::api_base(), base);
  EXPECT_EQ(config::ide_page(), base + "/ide");
  EXPECT_EQ(config::connect_page(), base + "/desktop/connecter");
  EXPECT_EQ(config::download_page(), base + "/desktop");
  EXPECT_EQ(config::manifest_url(), base + "/desktop/latest.json");
  EXPECT_EQ(config::user_agent_product(), "zelto-desktop/0.7.0");
}

TEST(Config, OneMainWindowBuiltByTheSetupHook) {
  const auto context = config::contexte_genere();
  EXPECT_EQ(context.product_name, "zelto Desktop");
  EXPECT_EQ(context.version, "0.7.0");
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, config::ide_page());
  EXPECT_EQ(main.title, "zelto Desktop");
  EXPECT_EQ(std::pair(main.width, main.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(820, 640));
  EXPECT_TRUE(main.resizable && main.maximizable && main.visible && main.decorations);
  EXPECT_FALSE(main.create_at_start);
  EXPECT_EQ(context.package.version,
            (config::SemVer{.major = 0, .minor = 7, .patch = 0, .pre = "", .build = ""}));
  EXPECT_EQ(context.package.package_name, "zelto-desktop");
}

TEST(Config, UpdaterSectionCarriesAMinisignPublicKey) {
  const auto context = config::contexte_genere();
  const json& updater = context.plugins.at("updater");
  EXPECT_EQ(context.plugins.size(), 1u);
  EXPECT_EQ(updater.size(), 3u);
  EXPECT_EQ(updater.at("endpoints"), json::array({config::manifest_url()}));
  EXPECT_EQ(updater.at("requireSignedVersion"), true);
  const std::string pubkey = updater.at("pubkey");
  EXPECT_EQ(pubkey.size(), 152u);
  const auto file = base64::decode(pubkey);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->starts_with("untrusted comment: minisign public key ")) << *file;
}

TEST(Config, IdentifierIsAReverseDomainEndingInDesktop) {
  const std::string id(config::app_identifier());
  EXPECT_TRUE(id.ends_with(".desktop"));
  EXPECT_GE(std::count(id.begin(), id.end(), '.'), 2);
}

}  // namespace
