#include "execution/journal_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "execution/journal_en_attente.h"
#include "platform/files.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Two journals of the same length: what tells them apart is only their content.
std::string journal_with(const std::string& op) {
  return jsonio::compact(json{{"entrees", {{{"op", op}, {"path", "a.txt"}}}}});
}
const std::string kCopy = journal_with("copy");
const std::string kMove = journal_with("move");

std::string meta_for(const std::string& account) {
  return jsonio::compact(json{{"accountId", account}, {"root", "/projets/p"}});
}

std::int64_t change_time(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec;
}

// Two changes within one tick of the file system's clock share their time stamps, which the
// status comparison cannot tell apart (in use, the settling time covers that): each change here
// waits for the next tick.
void next_time_stamp() {
  static TempDir probes;
  const fs::path probe = probes / "probe";
  std::ofstream(probe, std::ios::trunc) << "a";
  const std::int64_t before = change_time(probe);
  while (change_time(probe) == before) {
    std::this_thread::sleep_for(1ms);
    std::ofstream(probe, std::ios::trunc) << "b";
  }
}

// Writes in place: the file keeps its inode.
void overwrite(const fs::path& path, const std::string& bytes) {
  next_time_stamp();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every change is made with the files' modification time put back where it was, so that only
// what a change cannot hide (inode, change time, or the watch) can reveal it.
class CachedPendingJournals : public ::testing::TestWithParam<JournalFolders::Watch> {
 protected:
  void SetUp() override {
    state_.user_id->set("u-1");
    fs::create_directories(root());
  }

  fs::path root() const { return dir_ / "local" / "sauvegardes"; }

  void write_journal(const fs::path& folder, const std::string& bytes, bool in_place) {
    const fs::path file = folder / "journal.json";
    if (in_place) {
      overwrite(file, bytes);
    } else {
      next_time_stamp();
      ASSERT_TRUE(files::write_atomic(file, bytes));
    }
    fs::last_write_time(file, kThen);
  }

  void mission(const std::string& name, const std::string& journal,
               const std::string& account = "u-1") {
    fs::create_directories(root() / name);
    ASSERT_TRUE(files::write_atomic(root() / name / "meta.json", meta_for(account)));
    fs::last_write_time(root() / name / "meta.json", kThen);
    write_journal(root() / name, journal, false);
  }

  // The missions as this memory lists them, checked against a memory that has seen nothing.
  json listed() {
    const auto kept = journal_en_attente_inner(app_, state_, folders_);
    JournalFolders fresh(GetParam());
    const auto afresh = journal_en_attente_inner(app_, state_, fresh);
    EXPECT_TRUE(kept && afresh);
    if (!kept || !afresh) return nullptr;
    EXPECT_EQ(jsonio::compact(*kept), jsonio::compact(*afresh));
    EXPECT_EQ(journaux_en_attente_compact(app_, state_, folders_).value(),
              jsonio::compact(kept->at("missions")));
    return kept->at("missions");
  }

  // Mission name to its "op" counters, listing order aside.
  std::map<std::string, std::string> summary() {
    std::map<std::string, std::string> out;
    for (const json& m : listed()) {
      out[m.at("mission")] = "c" + m.at("creations").dump() + " d" + m.at("deplacements").dump();
    }
    return out;
  }

  const fs::file_time_type kThen = fs::file_time_type::clock::now() - 1h;
  TempDir dir_;
  TempDir elsewhere_;
  ScriptedApp app_{dir_.path()};
  State state_ = State::create("https://ide.example");
  JournalFolders folders_{GetParam(), 0ns};
};

using Summary = std::map<std::string, std::string>;

TEST_P(CachedPendingJournals, AJournalRewrittenInPlaceWithTheSameSizeAndTimeIsReadAgain) {
  mission("m", kCopy);
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  write_journal(root() / "m", kMove, true);
  EXPECT_EQ(summary(), (Summary{{"m", "c0 d1"}}));
  write_journal(root() / "m", kCopy, true);
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
}

TEST_P(CachedPendingJournals, AJournalReplacedWithTheSameSizeAndTimeIsReadAgain) {
  mission("m", kCopy);
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  write_journal(root() / "m", kMove, false);
  EXPECT_EQ(summary(), (Summary{{"m", "c0 d1"}}));
}

TEST_P(CachedPendingJournals, FoldersAddedAndRemovedBetweenCalls) {
  mission("a", kCopy);
  EXPECT_EQ(summary(), (Summary{{"a", "c1 d0"}}));
  mission("b", kMove);
  EXPECT_EQ(summary(), (Summary{{"a", "c1 d0"}, {"b", "c0 d1"}}));
  fs::remove_all(root() / "a");
  EXPECT_EQ(summary(), (Summary{{"b", "c0 d1"}}));
  fs::rename(root() / "b", root() / "c");
  EXPECT_EQ(summary(), (Summary{{"c", "c0 d1"}}));
}

TEST_P(CachedPendingJournals, AJournalThatAppearsEmptiesOrFillsAgain) {
  fs::create_directories(root() / "m");
  ASSERT_TRUE(files::write_atomic(root() / "m" / "meta.json", meta_for("u-1")));
  EXPECT_EQ(summary(), Summary{});
  write_journal(root() / "m", kCopy, false);
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  write_journal(root() / "m", R"({"entrees":[]})", true);
  EXPECT_EQ(summary(), Summary{});
  write_journal(root() / "m", kMove, true);
  EXPECT_EQ(summary(), (Summary{{"m", "c0 d1"}}));
  fs::remove(root() / "m" / "journal.json");
  EXPECT_EQ(summary(), Summary{});
}

TEST_P(CachedPendingJournals, AMetaFileChangedOrRemovedChangesTheOwner) {
  mission("m", kCopy);
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  overwrite(root() / "m" / "meta.json", meta_for("u-2"));
  fs::last_write_time(root() / "m" / "meta.json", kThen);
  EXPECT_EQ(summary(), Summary{});
  state_.compte_historique->set(true);
  fs::remove(root() / "m" / "meta.json");
  const json missions = listed();
  ASSERT_EQ(missions.size(), 1u);
  EXPECT_EQ(missions[0].at("dossier"), nullptr);
}

TEST_P(CachedPendingJournals, TheAccountAndTheLiveGrantAreJudgedAtEveryCall) {
  mission("m", kCopy);
  mission("live", kMove);
  EXPECT_EQ(summary(), (Summary{{"live", "c0 d1"}, {"m", "c1 d0"}}));
  policy::Grant grant;
  grant.mission = "live";
  state_.grant->set(grant);
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  write_journal(root() / "live", kCopy, true);
  state_.grant->set(std::nullopt);
  EXPECT_EQ(summary(), (Summary{{"live", "c1 d0"}, {"m", "c1 d0"}}));
  state_.user_id->set("u-2");
  EXPECT_EQ(summary(), Summary{});
}

// A watch on the mission folder does not see a change made through a link or another name.
TEST_P(CachedPendingJournals, AJournalThatIsALinkFollowsItsTarget) {
  mission("m", kCopy);
  const fs::path target = elsewhere_ / "journal.json";
  overwrite(target, kCopy);
  fs::last_write_time(target, kThen);
  fs::remove(root() / "m" / "journal.json");
  fs::create_symlink(target, root() / "m" / "journal.json");
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  overwrite(target, kMove);
  fs::last_write_time(target, kThen);
  EXPECT_EQ(summary(), (Summary{{"m", "c0 d1"}}));
}

TEST_P(CachedPendingJournals, AJournalWithAnotherNameIsSeenWhenWrittenThroughIt) {
  mission("m", kCopy);
  const fs::path other_name = elsewhere_ / "same-journal.json";
  fs::create_hard_link(root() / "m" / "journal.json", other_name);
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  overwrite(other_name, kMove);
  fs::last_write_time(other_name, kThen);
  EXPECT_EQ(summary(), (Summary{{"m", "c0 d1"}}));
}

TEST_P(CachedPendingJournals, AMissionFolderThatIsALinkFollowsItsTarget) {
  const fs::path target = elsewhere_ / "m";
  fs::create_directories(target);
  ASSERT_TRUE(files::write_atomic(target / "meta.json", meta_for("u-1")));
  write_journal(target, kCopy, false);
  fs::create_directory_symlink(target, root() / "m");
  EXPECT_EQ(summary(), (Summary{{"m", "c1 d0"}}));
  write_journal(target, kMove, true);
  EXPECT_EQ(summary(), (Summary{{"m", "c0 d1"}}));
}

TEST_P(CachedPendingJournals, ARootRemovedAndMadeAgainIsListedAfresh) {
  mission("a", kCopy);
  EXPECT_EQ(summary(), (Summary{{"a", "c1 d0"}}));
  fs::remove_all(root());
  fs::create_directories(root());
  mission("a", kMove);
  EXPECT_EQ(summary(), (Summary{{"a", "c0 d1"}}));
  fs::remove_all(root());
  EXPECT_EQ(summary(), Summary{});
}

TEST_P(CachedPendingJournals, OnlyTheFoldersThatChangedAreReadAgain) {
  for (const char* name : {"a", "b", "c"})
    mission(name, kCopy);
  std::vector<std::string> read;
  const JournalFolders::Reader reader = [&](const fs::path&, const std::string& name) {
    read.push_back(name);
    return std::optional<PendingFolder>();
  };
  ASSERT_TRUE(folders_.scan(root(), reader));
  EXPECT_EQ(read.size(), 3u);
  read.clear();
  ASSERT_TRUE(folders_.scan(root(), reader));
  EXPECT_EQ(read, std::vector<std::string>{});
  write_journal(root() / "b", kMove, true);
  ASSERT_TRUE(folders_.scan(root(), reader));
  EXPECT_EQ(read, std::vector<std::string>{"b"});
  read.clear();
  ASSERT_TRUE(folders_.scan(root(), reader, std::string("c")));
  write_journal(root() / "c", kMove, true);
  ASSERT_TRUE(folders_.scan(root(), reader, std::string("c")));
  EXPECT_EQ(read, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Watch, CachedPendingJournals,
                         ::testing::Values(JournalFolders::Watch::notify,
                                           JournalFolders::Watch::status),
                         [](const auto& info) {
                           return info.param == JournalFolders::Watch::notify ? "Notify" : "Status";
                         });

// A file changed less than the settling time before it was read may change again within the same
// time stamp, so its folder is read at every call until it has settled.
TEST(JournalFolders, RecentlyChangedFilesAreReadAgainUntilTheySettle) {
  TempDir root;
  fs::create_directories(root / "m");
  ASSERT_TRUE(files::write_atomic(root / "m" / "journal.json", kCopy));
  JournalFolders folders(JournalFolders::Watch::status, 1h);
  int reads = 0;
  const JournalFolders::Reader reader = [&](const fs::path&, const std::string&) {
    ++reads;
    return std::optional<PendingFolder>();
  };
  ASSERT_TRUE(folders.scan(root.path(), reader));
  ASSERT_TRUE(folders.scan(root.path(), reader));
  EXPECT_EQ(reads, 2);
}

TEST(JournalFolders, ARootThatCannotBeListedFails) {
  TempDir dir;
  JournalFolders folders;
  const auto listed = folders.scan(dir / "missing", [](const fs::path&, const std::string&) {
    return std::optional<PendingFolder>();
  });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "No such file or directory (os error 2)");
}

}  // namespace
