#pragma once

// File helpers shared by everything that reads or writes the system's own files.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace files {

// The operating system's description of an error number in the usual form:
// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& error);

std::expected<std::string, std::string> read_all(const std::filesystem::path& path);

// Replaces the file's content as a whole: the bytes go to a temporary file in the same folder,
// which is flushed and then renamed over the target, so a reader or a crash sees either the old
// content or the new one, never a shortened file.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path,
                                              std::string_view bytes);

// Appends the bytes at the end of the file, creating it when missing.
std::expected<void, std::string> append(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and every missing parent (mode 0777 before the umask); an existing folder
// is no error.
std::expected<void, std::string> create_folders(const std::filesystem::path& path);

}  // namespace files
