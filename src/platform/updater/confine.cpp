#include "platform/updater/confine.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "platform/files.h"

namespace updater::install {
namespace {

// As the kernel's own limit on links followed in one path.
constexpr int kMaxLinks = 40;

std::deque<std::string> components(const std::filesystem::path& path) {
  std::deque<std::string> parts;
  for (const auto& part : path) {
    if (!part.empty() && part != "." && part != "/") parts.push_back(part.string());
  }
  return parts;
}

std::filesystem::path joined(const std::filesystem::path& folder,
                             const std::vector<std::string>& parts) {
  auto path = folder;
  for (const auto& part : parts)
    path /= part;
  return path;
}

// Resolves the link's target as the kernel would, one component at a time, following the links
// met on the way, but never above `folder`: a plain check of the text would miss a link to "."
// followed by "..".
bool leaves_folder(const std::filesystem::path& folder, const std::filesystem::path& link) {
  std::vector<std::string> reached;
  for (const auto& part : components(link.parent_path()))
    reached.push_back(part);
  std::error_code error;
  auto target = std::filesystem::read_symlink(folder / link, error);
  if (error || target.is_absolute()) return true;
  auto pending = components(target);
  int links = 0;
  while (!pending.empty()) {
    auto part = std::move(pending.front());
    pending.pop_front();
    if (part == "..") {
      if (reached.empty()) return true;
      reached.pop_back();
      continue;
    }
    reached.push_back(std::move(part));
    const auto here = joined(folder, reached);
    struct stat info {};
    if (::lstat(here.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    // A loop of links resolves nowhere, so it cannot reach outside either.
    if (++links > kMaxLinks) return false;
    target = std::filesystem::read_symlink(here, error);
    if (error || target.is_absolute()) return true;
    reached.pop_back();
    auto more = components(target);
    pending.insert(pending.begin(), more.begin(), more.end());
  }
  return false;
}

std::expected<void, std::string> clear_set_id(const std::filesystem::path& path, mode_t mode) {
  if ((mode & (S_ISUID | S_ISGID)) == 0) return {};
  if (::chmod(path.c_str(), mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) {
    return std::unexpected("impossible de modifier les droits de " + path.string() + " : " +
                           files::os_error_text(errno));
  }
  return {};
}

std::expected<void, std::string> judge(const std::filesystem::path& folder,
                                       const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return std::unexpected("impossible de lire " + path.string() + " : " +
                           files::os_error_text(errno));
  }
  const auto relative = path.lexically_relative(folder);
  const auto name = relative.string();
  if (S_ISLNK(info.st_mode)) {
    if (!leaves_folder(folder, relative)) return {};
    return std::unexpected("paquet refusé : le lien symbolique « " + name +
                           " » pointe hors du dossier de l'application");
  }
  if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
    return std::unexpected("paquet refusé : « " + name +
                           " » est un fichier spécial (périphérique, tube nommé ou socket)");
  }
  return clear_set_id(path, info.st_mode);
}

}  // namespace

std::expected<void, std::string> confine(const std::filesystem::path& folder) {
  if (auto done = judge(folder, folder); !done) return done;
  std::error_code error;
  std::filesystem::recursive_directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::recursive_directory_iterator();
       entries.increment(error)) {
    if (auto done = judge(folder, entries->path()); !done) return done;
  }
  if (error) {
    return std::unexpected("impossible de parcourir " + folder.string() + " : " +
                           files::os_error_text(error));
  }
  return {};
}

}  // namespace updater::install
