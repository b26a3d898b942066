#pragma once

// The release manifest: a JSON object
//   {"version": "0.8.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of .minisig>"}}}
// "version" is a semantic version without "v"; "notes" and "pub_date" are optional texts (null
// counts as absent); other members are ignored. Only the entry of this machine's platform key is
// read; its "signature" is the standard padded Base64 of the whole .minisig file.

#include <expected>
#include <string>
#include <string_view>

#include "config/config.h"
#include "platform/updater/minisign.h"

namespace updater {

struct Release {
  std::string version;  // as written in the manifest
  config::SemVer semver;
  std::string notes;
  std::string pub_date;
  std::string url;
  minisign::Signature signature;
};

std::expected<Release, std::string> read_manifest(std::string_view text, std::string_view platform);

// "<os>-<arch>" for this machine: "linux-x86_64", "linux-aarch64", "darwin-aarch64"...
std::string platform_key();

}  // namespace updater
