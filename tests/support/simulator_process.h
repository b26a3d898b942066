#pragma once

// The IDE simulator in a child process on a free port (or a given one), trusted through the CA it
// prints; it stops when its standard input closes. Tests and benchmarks both start it.

#include <stdlib.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "platform/json.h"
#include "platform/process.h"
#include "support/temp_dir.h"

class IdeSimulator {
 public:
  // Port 0 picks a free one. The test site always takes a free port.
  static std::expected<std::unique_ptr<IdeSimulator>, std::string> start(int port = 0) {
    const auto node = find_node();
    if (!node) return std::unexpected(std::string("node is not on PATH"));
    auto simulator = std::unique_ptr<IdeSimulator>(new IdeSimulator());
    process::Command command;
    command.program = *node;
    command.args = {std::string(ZELTO_SOURCE_DIR) + "/tools/ide-simulator/server.mjs",
                    "--port",
                    std::to_string(port),
                    "--site-port",
                    "0",
                    "--state-dir",
                    simulator->state_.path().string(),
                    "--exit-with-stdin"};
    command.in = process::Stdio::pipe;
    command.out = process::Stdio::pipe;
    auto child = process::spawn(command);
    if (!child) return std::unexpected(child.error());
    simulator->child_.emplace(std::move(*child));
    process::LineReader reader(std::move(simulator->child_->out));
    const auto line = reader.read_line();
    if (!line) return std::unexpected(line.error());
    const auto info = jsonio::parse(*line);
    if (!info || !info->contains("port") || !info->contains("caPath")) {
      return std::unexpected("unexpected first line: " + *line);
    }
    simulator->port_ = info->at("port").get<int>();
    simulator->base_ = "https://localhost:" + std::to_string(simulator->port_);
    simulator->ca_ = info->at("caPath").get<std::string>();
    if (info->contains("siteUrl")) simulator->site_ = info->at("siteUrl").get<std::string>();
    return simulator;
  }

  ~IdeSimulator() {
    if (!child_) return;
    child_->in.reset();
    static_cast<void>(child_->wait());
  }

  const std::string& base() const { return base_; }
  int port() const { return port_; }
  const std::filesystem::path& ca() const { return ca_; }
  // The test site's origin, a second origin of the simulator.
  const std::string& site() const { return site_; }

 private:
  IdeSimulator() = default;

  static std::optional<std::filesystem::path> find_node() {
    const char* path = ::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::stringstream folders(path);
    for (std::string folder; std::getline(folders, folder, ':');) {
      const auto candidate = std::filesystem::path(folder) / "node";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
  }

  TempDir state_;
  std::optional<process::Child> child_;
  int port_ = 0;
  std::string base_;
  std::filesystem::path ca_;
  std::string site_;
};
