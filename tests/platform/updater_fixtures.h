#pragma once

// Fixtures for the updater tests, made at test time: throwaway minisign key pairs, signatures,
// test application folders, gzip tarballs and snapshots of folder trees.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/files.h"
#include "platform/process.h"

namespace updater_fixtures {

namespace fs = std::filesystem;

inline fs::path find_program(const std::string& name) {
  std::stringstream path(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');) {
    const auto candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs a program to completion with stdin closed and its output discarded; true on exit 0.
inline bool run(const std::string& name, std::vector<std::string> args) {
  process::Command command;
  command.program = find_program(name);
  command.args = std::move(args);
  command.in = process::Stdio::null;
  command.out = process::Stdio::null;
  command.err = process::Stdio::null;
  auto child = process::spawn(command);
  if (!child) return false;
  const auto status = child->wait();
  return status && status->code() == 0;
}

inline std::string read(const fs::path& file) {
  return files::read_all(file).value_or("");
}

inline void write(const fs::path& file, const std::string& bytes, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  if (executable) ::chmod(file.c_str(), 0755);
}

// A key pair in `dir`: "pub" (the public key file) and "sec" (unencrypted, never committed).
struct KeyPair {
  fs::path pub;
  fs::path sec;

  static KeyPair make(const fs::path& dir) {
    fs::create_directories(dir);
    KeyPair keys{dir / "pub", dir / "sec"};
    EXPECT_TRUE(run("minisign", {"-G", "-W", "-p", keys.pub.string(), "-s", keys.sec.string()}));
    return keys;
  }
  std::string pubkey_base64() const { return base64::encode(read(pub)); }
};

// The .minisig text of `file`, signed by minisign with this trusted comment.
inline std::string sign(const KeyPair& keys, const fs::path& file,
                        const std::string& trusted_comment, bool legacy = false) {
  const auto sig = fs::path(file.string() + ".minisig");
  std::vector<std::string> args = {"-S",         "-s", keys.sec.string(), "-m", file.string(), "-x",
                                   sig.string(), "-t", trusted_comment};
  if (legacy) args.insert(args.begin() + 1, "-l");
  EXPECT_TRUE(run("minisign", args));
  const auto text = read(sig);
  fs::remove(sig);
  return text;
}

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes)
    byte = static_cast<char>(random());
  return bytes;
}

// A test installation of `version`: the executable is a script that writes its version to the
// file named by its first argument, or to the marker file given here when it has none.
inline void make_app(const fs::path& dir, const std::string& version,
                     const fs::path& marker = "/dev/null", std::size_t payload = 1024) {
  write(dir / "zelto-desktop",
        "#!/bin/sh\necho \"" + version + " $#\" > \"${1:-" + marker.string() + "}\"\n", true);
  write(dir / "node", "#!/bin/sh\necho node-" + version + "\n", true);
  write(dir / "sidecar" / "worker.mjs", "// worker " + version + "\n");
  write(dir / "sidecar" / "node_modules" / "dep" / "index.js", "module.exports = 1;\n");
  write(dir / "resources" / "payload.bin", random_bytes(payload, 7));
}

// A gzip tarball of the folder's content, members relative to it ("./zelto-desktop"...).
inline void make_package(const fs::path& folder, const fs::path& package) {
  ASSERT_TRUE(run("tar", {"-czf", package.string(), "-C", folder.string(), "."}));
}

// Every entry under `root`: its type, permission bits and content or link target.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto status = entry.symlink_status();
    std::string value = std::to_string(static_cast<int>(status.permissions())) + " ";
    if (fs::is_symlink(status)) {
      value += "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_directory(status)) {
      value += "dir";
    } else {
      value += "file " + read(entry.path());
    }
    entries[fs::relative(entry.path(), root).string()] = value;
  }
  return entries;
}

inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace updater_fixtures
