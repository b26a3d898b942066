#include "policy/sauvegardes.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/scripted_app.h"
#include "support/temp_dir.h"

namespace {

TEST(Sauvegardes, CreatesTheRootOnceAndReportsFailures) {
  TempDir dir;
  ScriptedApp app(dir.path());
  const auto root = sauvegardes(app);
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, dir.path() / "local" / "sauvegardes");
  EXPECT_TRUE(std::filesystem::is_directory(*root));
  ASSERT_TRUE(files::write_atomic(*root / "keep", "x"));
  EXPECT_EQ(sauvegardes(app).value(), *root);
  EXPECT_EQ(files::read_all(*root / "keep").value(), "x");

  TempDir other;
  std::filesystem::create_directories(other / "local");
  ASSERT_TRUE(files::write_atomic(other / "local" / "sauvegardes", "a file"));
  ScriptedApp blocked(other.path());
  EXPECT_EQ(sauvegardes(blocked).error(), "File exists (os error 17)");

  blocked.fail_paths("no local data directory");
  EXPECT_EQ(sauvegardes(blocked).error(), "no local data directory");
}

TEST(MetaMission, CompactSortedAndUtf8Only) {
  const MetaMission meta{.accountId = "u-1",
                         .at = 1797633015,
                         .mission = "0b9c6c2e-8a31-4f59-9a57-5b8f8e0f2a11",
                         .perimetre = policy::Perimetre::Poste,
                         .root = "/home/été/projet \"x\""};
  EXPECT_EQ(
      meta.encode().value(),
      R"({"accountId":"u-1","at":1797633015,"mission":"0b9c6c2e-8a31-4f59-9a57-5b8f8e0f2a11",)"
      R"("perimetre":"poste","root":"/home/été/projet \"x\""})");

  MetaMission bad = meta;
  bad.root = "/home/\xff";
  EXPECT_EQ(bad.encode().error(), "path contains invalid UTF-8 characters");
  EXPECT_GT(MetaMission::now_seconds(), 1'700'000'000u);
}

TEST(OwnsJournal, FirstMatchingRuleWins) {
  struct Case {
    const char* meta;
    const char* account;
    bool historique;
    bool owned;
  };
  const Case cases[] = {
      {R"({"accountId": "u-1"})", "u-1", false, true},
      {R"({"accountId": "u-1"})", "", true, false},
      {R"({})", "", true, false},
      {R"({"accountId": "U-1"})", "u-1", true, false},
      {R"({"accountId": "u-2"})", "u-1", true, false},
      {R"({"accountId": null})", "u-1", true, false},
      {R"({"accountId": 1})", "u-1", true, false},
      {R"({"root": "/x"})", "u-1", true, true},
      {R"({"root": "/x"})", "u-1", false, false},
      {R"([1, 2])", "u-1", true, true},
      {R"("text")", "u-1", true, true},
      {R"("text")", "u-1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(account_policy::owns_journal(json::parse(c.meta), c.account, c.historique), c.owned)
        << c.meta << " / " << c.account << " / " << c.historique;
  }
}

}  // namespace
