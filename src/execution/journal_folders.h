#pragma once

// What every mission folder under the backups root yielded when it was last read, kept between
// heartbeats so that a folder is read again only when one of its files changed. Changes are seen
// through a file-change watch (inotify) on the root and on each folder, so that a scan in which
// nothing changed reads no file at all; where a watch cannot see a change (no watch could be
// added, a file that is a symbolic link or has several names), the files' status (device, inode,
// size, modification and change times to the nanosecond) is compared with what it was when they
// were read, and a file changed too recently for its times to tell is read again.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

// The two files of a mission folder that the pending journals read.
inline constexpr std::string_view kJournalFile = "journal.json";
inline constexpr std::string_view kMetaFile = "meta.json";

// What one mission folder whose journal holds entries yields, whichever account asks.
struct PendingFolder {
  json meta;           // its parsed `meta.json`, or {} when that cannot be read
  std::string resume;  // its summary as sent to the IDE, in compact JSON
};

// Remembers one root at a time; not for use by two threads at once.
class JournalFolders {
 public:
  // `notify` watches for changes, and compares status only where a watch cannot see (also for
  // every folder when the system gives no watch); `status` compares status for every folder, as
  // the tests of that comparison need.
  enum class Watch { notify, status };

  // Reads one folder: none when it is not pending (or not a folder at all). `name` is the
  // folder's name as text.
  using Reader =
      std::function<std::optional<PendingFolder>(const std::filesystem::path&, const std::string&)>;

  // One folder of the root, in listing order.
  struct Listed {
    const std::string* name;       // the folder's name as text, invalid UTF-8 replaced
    const PendingFolder* pending;  // null when the folder is not pending
  };

  // `settle`: a file whose change time is this close to the moment it was read may still change
  // within the same time stamp, so its folder is read again at the next scan.
  explicit JournalFolders(Watch watch = Watch::notify,
                          std::chrono::nanoseconds settle = std::chrono::seconds(2));
  ~JournalFolders();
  JournalFolders(const JournalFolders&) = delete;
  JournalFolders& operator=(const JournalFolders&) = delete;

  // Every entry of `root` in the order of its listing, each with what `read` yielded the last
  // time the folder changed; `read` runs only for the folders that changed (all of them at the
  // first scan, or when the root is another one or was replaced). The folder named `passed_over`
  // is listed but neither read nor reported as pending. Fails with the system's text when the
  // root cannot be listed. The pointers stay valid until the next scan.
  std::expected<std::vector<Listed>, std::string> scan(
      const std::filesystem::path& root, const Reader& read,
      const std::optional<std::string>& passed_over = std::nullopt);

 private:
  struct Memory;
  std::unique_ptr<Memory> memory_;
};
