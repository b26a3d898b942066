#pragma once

// The build settings and the product version. CMake compiles them into one small generated
// source per program (the function zelto_settings): the product's holds the cache variables and
// the project version, and each program that links zelto_config links exactly one, so that a
// test can build installations of the same code with another version or update key.

#include <cstdint>
#include <string_view>

namespace config::settings {

struct Values {
  std::string_view version;  // dotted: "0.7.0"
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string_view ide_url;
  std::string_view app_identifier;
  std::string_view updater_pubkey;
  std::string_view builtin_account_email;
};

const Values& values();

}  // namespace config::settings
