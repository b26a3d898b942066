#include "config/config.h"

#include "config/settings.h"

namespace config {

std::string_view version() {
  return settings::values().version;
}
std::string_view ide_url() {
  return settings::values().ide_url;
}
std::string_view app_identifier() {
  return settings::values().app_identifier;
}
std::string_view updater_pubkey() {
  return settings::values().updater_pubkey;
}
std::string_view builtin_account_email() {
  return settings::values().builtin_account_email;
}

std::string api_base() {
  return std::string(ide_url());
}
std::string ide_page() {
  return std::string(ide_url()) + "/ide";
}
std::string connect_page() {
  return std::string(ide_url()) + "/desktop/connecter";
}
std::string download_page() {
  return std::string(ide_url()) + "/desktop";
}
std::string manifest_url() {
  return std::string(ide_url()) + "/desktop/latest.json";
}

std::string user_agent_product() {
  return std::string(kPackageName) + "/" + std::string(version());
}

Contexte contexte_genere() {
  WindowEntry main_window{
      .label = "main",
      .url = ide_page(),
      .title = std::string(kProductName),
      .width = 1440,
      .height = 900,
      .min_width = 820,
      .min_height = 640,
  };
  json updater = {
      {"endpoints", json::array({manifest_url()})},
      {"pubkey", std::string(updater_pubkey())},
      {"requireSignedVersion", true},
  };
  return Contexte{
      .product_name = std::string(kProductName),
      .version = std::string(version()),
      .identifier = std::string(app_identifier()),
      .windows = {main_window},
      .plugins = {{"updater", updater}},
      .package =
          {
              .name = std::string(kProductName),
              .version = {.major = settings::values().major,
                          .minor = settings::values().minor,
                          .patch = settings::values().patch,
                          .pre = "",
                          .build = ""},
              .authors = "",
              .description = "",
              .package_name = std::string(kPackageName),
          },
  };
}

}  // namespace config
