#include "platform/updater/install.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/updater/confine.h"

namespace updater::install {
namespace {

std::expected<std::filesystem::path, std::string> tar_program() {
  for (const char* candidate : {"/usr/bin/tar", "/bin/tar"}) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  return std::unexpected("la commande tar est introuvable");
}

// The first error says what went wrong ("gzip: stdin: not in gzip format"); later lines only say
// that tar gave up. Warnings are silenced with --warning=none, but not tar's notice that it made a
// name relative, which comes before the error it leads to. tar names itself by the path it was
// started with, shown as plain "tar".
std::string first_error(std::string_view text, const std::string& program) {
  const std::string own_prefix = program + ": ";
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    std::string line(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with(own_prefix)) line.replace(0, own_prefix.size(), "tar: ");
    if (!line.empty() && !line.starts_with("tar: Removing leading ")) return line;
  }
  return {};
}

// Both pipes are drained together so that a chatty stderr cannot block tar while we wait on its
// stdout.
std::expected<std::string, std::string> run_tar(std::vector<std::string> args) {
  const auto program = tar_program();
  if (!program) return std::unexpected(program.error());
  process::Command command;
  command.program = *program;
  command.args = std::move(args);
  command.env = {{"LC_ALL", "C"}};
  command.in = process::Stdio::null;
  command.out = process::Stdio::pipe;
  command.err = process::Stdio::pipe;
  auto child = process::spawn(command);
  if (!child) return std::unexpected("tar : " + child.error());

  std::array<std::string, 2> texts;
  std::array<pollfd, 2> polls{{{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}}};
  std::array<const process::Fd*, 2> fds{&child->out, &child->err};
  std::array<char, 1 << 14> buffer{};
  int open_streams = 2;
  while (open_streams > 0) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      const std::string error = files::os_error_text(errno);
      (void)child->kill();
      (void)child->wait();
      return std::unexpected("tar : " + error);
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || polls[i].revents == 0) continue;
      const auto n = process::read_some(*fds[i], buffer);
      if (!n || *n == 0) {
        polls[i].fd = -1;
        --open_streams;
        continue;
      }
      texts[i].append(buffer.data(), *n);
    }
  }
  const auto status = child->wait();
  if (!status) return std::unexpected("tar : " + status.error());
  if (status->code() != 0) {
    const std::string why = first_error(texts[1], program->string());
    return std::unexpected(why.empty() ? "tar : " + status->describe() : why);
  }
  return texts[0];
}

bool escapes_folder(std::string_view name) {
  if (name.starts_with('/')) return true;
  for (;;) {
    const auto slash = name.find('/');
    if (name.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    name.remove_prefix(slash + 1);
  }
}

}  // namespace

std::expected<Staging, std::string> Staging::create(const std::filesystem::path& app_dir) {
  const auto parent = app_dir.parent_path();
  std::string pattern = (parent / ("." + app_dir.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected("impossible de préparer la mise à jour dans " + parent.string() + " : " +
                           files::os_error_text(errno));
  }
  return Staging(pattern);
}

Staging::Staging(Staging&& other) noexcept : path_(std::exchange(other.path_, {})) {}

Staging::~Staging() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::expected<void, std::string> unpack(const std::filesystem::path& package,
                                        const std::filesystem::path& into) {
  const std::string file = "--file=" + package.string();
  // Literal quoting prints names as stored; a name with a line break only splits into more lines,
  // each checked on its own, so nothing unsafe slips between them.
  const auto listing = run_tar(
      {"--list", "--gzip", "--force-local", "--warning=none", "--quoting-style=literal", file});
  if (!listing) return std::unexpected("paquet illisible : " + listing.error());
  std::string_view names = *listing;
  bool any = false;
  while (!names.empty()) {
    const auto end = names.find('\n');
    const auto name = names.substr(0, end);
    names = end == std::string_view::npos ? std::string_view() : names.substr(end + 1);
    if (name.empty()) continue;
    if (escapes_folder(name)) {
      return std::unexpected("paquet refusé : le chemin « " + std::string(name) +
                             " » sort du dossier de l'application");
    }
    any = true;
  }
  if (!any) return std::unexpected("paquet refusé : l'archive est vide");
  if (::mkdir(into.c_str(), 0755) != 0) {
    return std::unexpected("impossible de créer " + into.string() + " : " +
                           files::os_error_text(errno));
  }
  const auto extracted =
      run_tar({"--extract", "--gzip", "--force-local", "--warning=none", file,
               "--directory=" + into.string(), "--no-same-owner", "--no-same-permissions"});
  if (!extracted)
    return std::unexpected("décompression du paquet impossible : " + extracted.error());
  return {};
}

std::expected<void, std::string> check_unpacked(const std::filesystem::path& folder,
                                                std::string_view executable_name) {
  const auto executable = folder / executable_name;
  std::error_code error;
  const bool regular =
      std::filesystem::is_regular_file(std::filesystem::symlink_status(executable, error));
  if (!regular || ::access(executable.c_str(), X_OK) != 0) {
    return std::unexpected("paquet incomplet : l'exécutable « " + std::string(executable_name) +
                           " » manque ou n'est pas exécutable");
  }
  return {};
}

std::expected<void, std::string> swap_in(const std::filesystem::path& fresh,
                                         const std::filesystem::path& app_dir) {
  const auto failed = [&](int errnum) {
    return std::unexpected("remplacement de " + app_dir.string() +
                           " impossible : " + files::os_error_text(errnum));
  };
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return failed(errno);
  // This file system cannot exchange: move the installed folder aside first, and put it back if
  // the new one cannot take its name.
  const auto aside = fresh.parent_path() / (fresh.filename().string() + ".previous");
  if (::rename(app_dir.c_str(), aside.c_str()) != 0) return failed(errno);
  if (::rename(fresh.c_str(), app_dir.c_str()) != 0) {
    const int errnum = errno;
    (void)::rename(aside.c_str(), app_dir.c_str());
    return failed(errnum);
  }
  (void)::rename(aside.c_str(), fresh.c_str());
  return {};
}

std::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                 const Staging& staging,
                                                 const std::filesystem::path& app_dir,
                                                 std::string_view executable_name) {
  const auto fresh = staging.path() / "app";
  if (auto done = unpack(package, fresh); !done) return done;
  if (auto done = confine(fresh); !done) return done;
  if (auto done = check_unpacked(fresh, executable_name); !done) return done;
  return swap_in(fresh, app_dir);
}

}  // namespace updater::install
