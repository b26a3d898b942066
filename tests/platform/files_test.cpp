#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

TEST(Files, WriteAtomicReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  const auto file = dir / "meta.json";
  ASSERT_TRUE(files::write_atomic(file, "first content, rather long"));
  ASSERT_TRUE(files::write_atomic(file, "second"));
  EXPECT_EQ(files::read_all(file).value(), "second");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, AWriterKilledMidwayNeverLeavesAShortenedFile) {
  TempDir dir;
  const auto file = dir / "a.json";
  const std::string old_content(1 << 16, 'o');
  ASSERT_TRUE(files::write_atomic(file, old_content));
  // A child writes a large new content and is killed at once; whatever moment it died in, the
  // file holds one of the two complete contents.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      const std::string big(8 << 20, 'n');
      (void)files::write_atomic(file, big);
      _exit(0);
    }
    usleep(1000 * round);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    const auto content = files::read_all(file).value();
    EXPECT_TRUE(content == old_content || content == std::string(8 << 20, 'n'))
        << "length " << content.size();
  }
}

TEST(Files, ErrorsCarryTheSystemText) {
  TempDir dir;
  EXPECT_EQ(files::read_all(dir / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(files::write_atomic(dir / "no/such/folder/f", "x").error(),
            "No such file or directory (os error 2)");
  ASSERT_TRUE(files::write_atomic(dir / "plain", "x"));
  EXPECT_EQ(files::create_folders(dir / "plain").error(), "File exists (os error 17)");
  EXPECT_FALSE(files::create_folders(dir / "plain" / "below"));
}

TEST(Files, AppendAddsAtTheEndAndCreateFoldersIsIdempotent) {
  TempDir dir;
  const auto folder = dir / "a" / "b";
  ASSERT_TRUE(files::create_folders(folder));
  ASSERT_TRUE(files::create_folders(folder));
  ASSERT_TRUE(files::append(folder / "log", "one\n"));
  ASSERT_TRUE(files::append(folder / "log", "two\n"));
  EXPECT_EQ(files::read_all(folder / "log").value(), "one\ntwo\n");
}

}  // namespace
