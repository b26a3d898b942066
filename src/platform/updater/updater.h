#pragma once

// The updater component: built from the built-in "updater" section, it checks the release
// manifest for a strictly newer version, downloads its package with progress, verifies the
// package's minisign signature against the built-in public key, installs it in place of the
// running application's folder, and restarts the application. Every failure is an error text.
//
// The "updater" section: {"endpoints": [manifest address], "pubkey": Base64 of the minisign
// public key file, "requireSignedVersion": true}. With "requireSignedVersion" true, the trusted
// comment of the package's signature must hold the token "version:<manifest version>", tokens
// being separated by spaces or tabs ("timestamp:1700000000\tfile:x.tar.gz\tversion:0.8.0"), so
// that an old, genuinely signed package cannot be served as a newer version. A 204 answer of the
// endpoint means that nothing is published.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "config/config.h"
#include "platform/json.h"
#include "platform/updater/fetch.h"
#include "platform/updater/manifest.h"
#include "platform/updater/minisign.h"

namespace updater {

// A published version newer than the installed one.
struct Update {
  std::string version;  // the manifest's version text, as shown to the user
  std::string notes;
  std::string pub_date;
  std::string url;
  minisign::Signature signature;
};

// Called once per received chunk: its length and the total length the server announced, if any.
using OnChunk = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;
// Called once when the whole package has been received.
using OnFinished = std::function<void()>;

// What the product leaves at its defaults; tests set them.
struct Options {
  std::string installed_version{config::version()};
  // The installed executable, whose folder is replaced; empty: this process's executable.
  std::filesystem::path executable;
  // The manifest's platform key; empty: platform_key().
  std::string platform;
  fetch::Transport transport;
};

class Updater {
 public:
  static std::expected<Updater, std::string> build(const json& section, Options options = {});

  // The manifest's version when it is strictly newer than the installed one, nothing otherwise.
  std::expected<std::optional<Update>, std::string> check() const;

  // Downloads the package beside the installed folder, verifies it (key id, trusted comment,
  // version token, file signature), then unpacks, checks and swaps it in. On failure the
  // installed folder is as it was and nothing is left behind.
  std::expected<void, std::string> download_and_install(const Update& update,
                                                        const OnChunk& on_chunk,
                                                        const OnFinished& on_finished) const;

  const std::filesystem::path& executable() const { return executable_; }

  // restart(executable()); returns only on failure.
  std::expected<void, std::string> restart() const;

 private:
  Updater() = default;

  std::string endpoint_;
  minisign::PublicKey key_;
  bool require_signed_version_ = false;
  config::SemVer installed_;
  std::filesystem::path executable_;
  std::string platform_;
  fetch::Transport transport_;
};

// True when the trusted comment holds "version:<version>" as a whole token.
bool names_version(std::string_view trusted_comment, std::string_view version);

// Replaces this process with `executable`, started with no argument but its own path, the same
// environment and no inherited descriptor beyond 0, 1 and 2. Returns only on failure.
std::expected<void, std::string> restart(const std::filesystem::path& executable);

}  // namespace updater
