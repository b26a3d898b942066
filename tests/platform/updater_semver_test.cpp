#include "platform/updater/semver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using updater::semver::compare;
using updater::semver::parse;

TEST(UpdaterSemver, ReadsTheTextForm) {
  const auto version = parse("1.22.333-rc.1.x-y+build.007");
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->major, 1u);
  EXPECT_EQ(version->minor, 22u);
  EXPECT_EQ(version->patch, 333u);
  EXPECT_EQ(version->pre, "rc.1.x-y");
  EXPECT_EQ(version->build, "build.007");
  EXPECT_EQ(*parse("0.7.0"),
            (config::SemVer{.major = 0, .minor = 7, .patch = 0, .pre = "", .build = ""}));
  EXPECT_EQ(parse("18446744073709551615.0.0")->major, 18446744073709551615u);
}

TEST(UpdaterSemver, RefusesWhatIsNotASemanticVersion) {
  for (const std::string text :
       {"",           "1",        "1.2",        "1.2.3.4",   "v1.2.3",
        " 1.2.3",     "1.2.3 ",   "01.2.3",     "1.02.3",    "1.2.03",
        "1.2.3-",     "1.2.3-01", "1.2.3-a..b", "1.2.3-a_b", "1.2.3+",
        "1.2.3+a..b", "1.2.3-+b", "-1.2.3",     "1.2.x",     "18446744073709551616.0.0",
        "1.2.3-é"}) {
    const auto version = parse(text);
    ASSERT_FALSE(version) << text;
    EXPECT_EQ(version.error(), "« " + text + " » n'est pas une version sémantique");
  }
  EXPECT_TRUE(parse("1.2.3-0a.00a+001"));
}

TEST(UpdaterSemver, RefusesVersionsOver256Characters) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"1.0.0-" + std::string(250, 'a'), true},
      {"1.0.0-" + std::string(251, 'a'), false},
      {"1.0.0-" + std::string(900 * 1024, 'a'), false},
      {"1.0.0+" + std::string(251, '1'), false},
  };
  for (const auto& [text, accepted] : cases) {
    SCOPED_TRACE(text.size());
    const auto version = parse(text);
    ASSERT_EQ(version.has_value(), accepted);
    if (!accepted) {
      EXPECT_EQ(version.error(), "version trop longue : plus de 256 caractères");
    }
  }
  // Characters, not bytes: 200 "é" are 400 bytes but only 206 characters with the "1.0.0-".
  const std::string accented = "1.0.0-" + [] {
    std::string text;
    for (int i = 0; i < 200; ++i)
      text += "é";
    return text;
  }();
  EXPECT_EQ(parse(accented).error(), "« " + accented + " » n'est pas une version sémantique");
}

TEST(UpdaterSemver, OrdersByPrecedence) {
  // Each version is lower than the next one (the order given by semver.org).
  const std::string ascending[] = {
      "0.6.9",      "0.7.0-alpha",  "0.7.0-alpha.1", "0.7.0-alpha.beta",
      "0.7.0-beta", "0.7.0-beta.2", "0.7.0-beta.11", "0.7.0-rc.1",
      "0.7.0",      "0.7.1-0",      "0.7.1",         "0.10.0",
      "1.0.0",      "2.0.0",        "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto low = *parse(ascending[i]);
    const auto high = *parse(ascending[i + 1]);
    EXPECT_EQ(compare(low, high), std::strong_ordering::less) << ascending[i];
    EXPECT_EQ(compare(high, low), std::strong_ordering::greater) << ascending[i];
  }
}

TEST(UpdaterSemver, IgnoresTheBuildPart) {
  const struct {
    std::string a, b;
  } equal[] = {
      {"1.0.0", "1.0.0"},
      {"1.0.0+a", "1.0.0+b"},
      {"1.0.0-rc.1+x", "1.0.0-rc.1"},
  };
  for (const auto& [a, b] : equal) {
    EXPECT_EQ(compare(*parse(a), *parse(b)), std::strong_ordering::equal) << a << " " << b;
  }
  EXPECT_EQ(
      compare(*parse("1.0.0-99999999999999999999999"), *parse("1.0.0-100000000000000000000000")),
      std::strong_ordering::less);
}

}  // namespace
