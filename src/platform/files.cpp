#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace files {
namespace {

// Closes the descriptor when the scope ends, whatever path leaves it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::expected<void, std::string> write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string temporary_name(const std::filesystem::path& target) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return "." + target.filename().string() + "." + suffix + ".tmp";
}

}  // namespace

std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::expected<std::string, std::string> read_all(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view bytes) {
  const std::filesystem::path temporary = path.parent_path() / temporary_name(path);
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  auto written = write_fully(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(os_error_text(errno));
  if (written && ::close(fd.release()) != 0) written = std::unexpected(os_error_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = std::unexpected(os_error_text(errno));
  }
  if (!written) ::unlink(temporary.c_str());
  return written;
}

std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes) {
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(os_error_text(errno));
  return write_fully(fd.get(), bytes);
}

std::expected<void, std::string> create_folders(const std::filesystem::path& path) {
  // Tries the folder itself first, so an existing file in its place reports "File exists"
  // rather than an error about some parent.
  const auto make = [&]() -> std::expected<bool, std::string> {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    const int error = errno;
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return true;
    if (error == ENOENT) return false;
    return std::unexpected(os_error_text(error));
  };
  if (path.empty()) return {};
  auto made = make();
  if (!made) return std::unexpected(made.error());
  if (*made) return {};
  if (!path.has_relative_path() || path.parent_path() == path) {
    return std::unexpected("failed to create whole tree");
  }
  if (auto parent = create_folders(path.parent_path()); !parent) return parent;
  made = make();
  if (!made) return std::unexpected(made.error());
  if (!*made) return std::unexpected(os_error_text(ENOENT));
  return {};
}

}  // namespace files
