#include "execution/journal_folders.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/files.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kFiles = {kJournalFile, kMetaFile};

constexpr std::uint32_t kRootEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// The watched object itself is gone or replaced: its watch no longer says anything.
constexpr std::uint32_t kWatchEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::int64_t nanoseconds(const timespec& time) {
  return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// A file's status as far as a change of its content can show in it.
struct Stamp {
  int error = 0;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp stamp_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return Stamp{.error = errno};
  return Stamp{.device = status.st_dev,
               .inode = status.st_ino,
               .size = status.st_size,
               .modified = nanoseconds(status.st_mtim),
               .changed = nanoseconds(status.st_ctim)};
}

// A watch on the folder sees every change of the file only when the file is reached through that
// folder alone: not a link to elsewhere, not a file with another name that could be written to.
bool seen_by_folder_watch(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
  if (S_ISLNK(status.st_mode)) return false;
  return S_ISDIR(status.st_mode) || status.st_nlink == 1;
}

std::int64_t now_realtime() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace

struct JournalFolders::Memory {
  struct Folder {
    std::string name;
    int watch = -1;
    bool stale = true;      // read it at the next scan
    bool watched = false;   // its watch sees every change that matters, so no status is compared
    bool settling = false;  // changed too recently for its status to show the next change
    std::array<Stamp, kFiles.size()> stamps;
    std::optional<PendingFolder> pending;
  };

  Watch mode;
  std::chrono::nanoseconds settle;
  int notify = -1;
  fs::path root;
  dev_t root_device = 0;
  ino_t root_inode = 0;
  int root_watch = -1;
  bool relist = true;
  std::unordered_map<std::string, Folder> folders;  // by native name; nodes never move
  std::vector<std::pair<std::string, Folder*>> order;
  std::unordered_map<int, Folder*> by_watch;

  ~Memory() { forget(); }

  void forget() {
    if (notify >= 0) ::close(notify);
    notify = -1;
    root_watch = -1;
    relist = true;
    folders.clear();
    order.clear();
    by_watch.clear();
  }

  void start(const fs::path& new_root, const struct stat& status) {
    forget();
    root = new_root;
    root_device = status.st_dev;
    root_inode = status.st_ino;
    if (mode != Watch::notify) return;
    notify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0) return;
    // Watched before it is listed, so that nothing created meanwhile goes unseen.
    root_watch = ::inotify_add_watch(notify, root.c_str(), kRootEvents);
  }

  void everything_stale() {
    relist = true;
    for (auto& [name, folder] : folders)
      folder.stale = true;
  }

  void mark_stale(std::string_view name) {
    if (const auto it = folders.find(std::string(name)); it != folders.end()) {
      it->second.stale = true;
    }
  }

  // Returns false when the root itself is gone or replaced, so that everything is forgotten.
  bool take_events() {
    if (notify < 0) return true;
    alignas(inotify_event) std::array<char, 65536> buffer;
    bool root_ended = false;
    for (;;) {
      const ssize_t got = ::read(notify, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : "";
        if (event->mask & IN_Q_OVERFLOW) {
          everything_stale();
        } else if (event->wd == root_watch) {
          if (event->mask & kWatchEnded) root_ended = true;
          if (name.empty() || !(event->mask & IN_ATTRIB)) relist = true;
          if (!name.empty()) mark_stale(name);
        } else if (const auto it = by_watch.find(event->wd); it != by_watch.end()) {
          Folder& folder = *it->second;
          if (event->mask & IN_IGNORED) {
            folder.watch = -1;
            folder.watched = false;
            by_watch.erase(it);
          }
          const bool ours = name.empty() || name == kFiles[0] || name == kFiles[1];
          if (ours) folder.stale = true;
        }
      }
    }
    return !root_ended;
  }

  std::expected<void, std::string> list() {
    std::error_code error;
    fs::directory_iterator listing(root, error);
    if (error) return std::unexpected(files::os_error_text(error));
    std::unordered_map<std::string, Folder> kept;
    order.clear();
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
      std::string native = listing->path().filename().native();
      auto node = folders.extract(native);
      if (node.empty()) {
        Folder fresh;
        fresh.name = text::lossy(native);
        kept.emplace(native, std::move(fresh));
      } else {
        kept.insert(std::move(node));
      }
      order.emplace_back(std::move(native), nullptr);
    }
    for (auto& [name, gone] : folders) {
      if (gone.watch >= 0) {
        by_watch.erase(gone.watch);
        ::inotify_rm_watch(notify, gone.watch);
      }
    }
    folders = std::move(kept);
    for (auto& [name, folder] : order)
      folder = &folders.at(name);
    relist = root_watch < 0;
    return {};
  }

  void watch(Folder& folder, const fs::path& path) {
    if (notify < 0) return;
    const int added = ::inotify_add_watch(notify, path.c_str(), kFolderEvents);
    if (added != folder.watch && folder.watch >= 0) {
      by_watch.erase(folder.watch);
      ::inotify_rm_watch(notify, folder.watch);
    }
    folder.watch = -1;
    if (added < 0) return;
    // Two names for one folder would share one watch: such a folder is compared instead.
    if (const auto [it, inserted] = by_watch.emplace(added, &folder);
        inserted || it->second == &folder) {
      folder.watch = added;
    }
  }

  bool status_changed(const Folder& folder, const fs::path& path) const {
    if (folder.settling) return true;
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
      if (stamp_of(path / kFiles[i]) != folder.stamps[i]) return true;
    }
    return false;
  }

  void read(Folder& folder, const fs::path& path, const Reader& reader) {
    // The watch comes first: a change made while the files are read is then reported.
    watch(folder, path);
    folder.watched = folder.watch >= 0;
    const std::int64_t now = now_realtime();
    folder.settling = false;
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
      const fs::path file = path / kFiles[i];
      if (!seen_by_folder_watch(file)) folder.watched = false;
      folder.stamps[i] = stamp_of(file);
      if (folder.stamps[i].error == 0 && now - folder.stamps[i].changed < settle.count()) {
        folder.settling = true;
      }
    }
    folder.pending = reader(path, folder.name);
    folder.stale = false;
  }
};

JournalFolders::JournalFolders(Watch watch, std::chrono::nanoseconds settle)
    : memory_(std::make_unique<Memory>()) {
  memory_->mode = watch;
  memory_->settle = settle;
}

JournalFolders::~JournalFolders() = default;

std::expected<std::vector<JournalFolders::Listed>, std::string> JournalFolders::scan(
    const fs::path& root, const Reader& read, const std::optional<std::string>& passed_over) {
  Memory& memory = *memory_;
  struct stat status {};
  const bool present = ::stat(root.c_str(), &status) == 0;
  const bool same_root = present && root == memory.root && status.st_dev == memory.root_device &&
                         status.st_ino == memory.root_inode;
  if (!same_root || !memory.take_events()) memory.start(root, status);
  if (memory.relist || memory.root_watch < 0) {
    if (auto listed = memory.list(); !listed) {
      memory.forget();
      memory.root.clear();
      return std::unexpected(listed.error());
    }
  }

  std::vector<Listed> out;
  out.reserve(memory.order.size());
  for (auto& [native, folder] : memory.order) {
    if (passed_over && folder->name == *passed_over) {
      out.push_back({&folder->name, nullptr});
      continue;
    }
    if (folder->stale || !folder->watched) {
      const fs::path path = root / native;
      if (folder->stale || memory.status_changed(*folder, path)) memory.read(*folder, path, read);
    }
    out.push_back({&folder->name, folder->pending ? &*folder->pending : nullptr});
  }
  return out;
}
