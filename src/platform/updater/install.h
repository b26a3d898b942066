#pragma once

// Installing a package: a gzip tarball of the application folder whose members are relative to
// that folder ("zelto-desktop", "./node", "sidecar/worker.mjs"...). It is unpacked into a new
// folder beside the installed one, checked, and swapped in by renaming, so that a failure at any
// step leaves the installed folder as it was.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace updater::install {

// A fresh hidden folder in the installed folder's parent (so that renames stay on one file
// system), removed with everything in it when the owner goes away.
class Staging {
 public:
  static std::expected<Staging, std::string> create(const std::filesystem::path& app_dir);
  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  ~Staging();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit Staging(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Unpacks with the tar command into `into`, which must not exist yet. Member names are listed
// first: an absolute name or one with a ".." component refuses the whole package.
std::expected<void, std::string> unpack(const std::filesystem::path& package,
                                        const std::filesystem::path& into);

// The unpacked folder holds a regular, executable file named like the installed executable.
std::expected<void, std::string> check_unpacked(const std::filesystem::path& folder,
                                                std::string_view executable_name);

// Puts `fresh` in place of `app_dir` and leaves the previous content at `fresh`'s path: one
// atomic exchange where the file system allows it, else two renames rolled back on failure.
std::expected<void, std::string> swap_in(const std::filesystem::path& fresh,
                                         const std::filesystem::path& app_dir);

// unpack into `<staging>/app`, confine (confine.h), check_unpacked, then swap_in; the previous
// version ends up inside the staging folder.
std::expected<void, std::string> install_package(const std::filesystem::path& package,
                                                 const Staging& staging,
                                                 const std::filesystem::path& app_dir,
                                                 std::string_view executable_name);

}  // namespace updater::install
