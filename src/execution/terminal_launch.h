#pragma once

// Starts one terminal command in its own process group and gathers what it prints: two detached
// reader threads copy its standard output and standard error into one shared `Tampon`.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "execution/job.h"
#include "execution/tampon.h"
#include "platform/process.h"
#include "policy/terminal_rules.h"

namespace terminal {

// A started command: the child (no standard input), its assigned process group and the buffer
// its readers fill.
struct Lance {
  process::Child child;
  std::shared_ptr<job::Job> job;
  std::shared_ptr<Tampon> tampon;
};

// Starts `commande` with `shell` in `dossier`, keeping at most `limite` bytes of output. On any
// failure nothing keeps running.
std::expected<Lance, std::string> lancer(Shell shell, std::string_view commande,
                                         const std::filesystem::path& dossier, std::size_t limite);

// The first PATH entry joined with `nom` that is an existing regular file; none when PATH is
// unset or nothing matches. Whether the file is executable is not tested.
std::optional<std::filesystem::path> dans_le_path(std::string_view nom);

// Starts a detached thread that appends everything read from `flux` to `tampon` until the end
// of the stream, then counts itself among the finished readers.
void lire_dans(std::shared_ptr<Tampon> tampon, process::Fd flux, std::size_t limite);

}  // namespace terminal
