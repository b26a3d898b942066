#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(TextLossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},
      {"\xC3", kReplacement},      // truncated two-byte sequence
      {"\xE2\x82", kReplacement},  // truncated three-byte, one subpart
      {"\xE2\x82"
       "A",
       kReplacement + "A"},
      {"\xF0\x9F\x98", kReplacement},             // truncated emoji
      {"\xC0\xAF", kReplacement + kReplacement},  // overlong: both bytes invalid alone
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
      {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
      {"\x80\x80", kReplacement + kReplacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(text::valid_utf8(c.bytes), c.bytes == c.expected) << c.bytes;
  }
}

TEST(TextLowercase, FullUnicodeMapping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\System32", "c:\\windows\\system32"},
      {"ÉCOLE Über", "école über"},
      {"\xC4\xB0", "i\xCC\x87"},  // İ becomes i + combining dot above
      {"ΟΔΟΣ", "οδος"},           // final sigma
      {"ΣΑΣ ΣΑ", "σας σα"},
      {"ＡＢＣ", "ａｂｃ"},
      {"a\xFF", "a" + kReplacement},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::lowercase(c.in), c.out) << c.in;
}

TEST(TextTrim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  a b \t\n", "a b"},
      {"\xC2\xA0\xE3\x80\x80mot\xE2\x80\xA8", "mot"},  // no-break space, ideographic space, LS
      {"\xC2\x85x\xE2\x80\x8A", "x"},                  // NEL and hair space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero-width space is not white space
      {" \t ", ""},
      {"", ""},
      // Invalid bytes are never white space, whichever end they are read from.
      {"\x85 x \xA0", "\x85 x \xA0"},
      {"x\xE2\x80 ", "x\xE2\x80"},
      {"x\xE2\x80\xA8\x80 ", "x\xE2\x80\xA8\x80"},
      {"x \xC2\xC2\xA0", "x \xC2"},
      {"\xE3\x80\x80\xE3\x80", "\xE3\x80"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(TextScalars, CountAndCutNeverSplitACharacter) {
  const std::string s = "aé😀b";  // 1 + 2 + 4 + 1 bytes
  EXPECT_EQ(text::scalar_count(s), 4u);
  EXPECT_EQ(text::first_scalars(s, 0), "");
  EXPECT_EQ(text::first_scalars(s, 2), "aé");
  EXPECT_EQ(text::first_scalars(s, 3), "aé😀");
  EXPECT_EQ(text::first_scalars(s, 10), s);
  EXPECT_EQ(text::scalar_count("a\xE2\x82z"), 3u);  // one invalid subpart counts once
}

}  // namespace
