#include "platform/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, UrlSafeWithoutPaddingRoundTrips) {
  struct Case {
    std::string bytes;
    std::string url;
    std::string standard;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg=="},
      {"fo", "Zm8", "Zm8="},
      {"foo", "Zm9v", "Zm9v"},
      {"user_42", "dXNlcl80Mg", "dXNlcl80Mg=="},
      {"\xfb\xff\xbf", "-_-_", "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode_url(c.bytes), c.url);
    EXPECT_EQ(base64::encode(c.bytes), c.standard);
    EXPECT_EQ(base64::decode_url(c.url).value(), c.bytes);
    EXPECT_EQ(base64::decode(c.standard).value(), c.bytes);
  }
}

TEST(Base64, RefusesTheOtherAlphabetAndStrayCharacters) {
  EXPECT_FALSE(base64::decode_url("+/+/"));
  EXPECT_FALSE(base64::decode_url("Zg=="));
  EXPECT_FALSE(base64::decode("-_-_"));
  EXPECT_FALSE(base64::decode("Zm9v!"));
}

}  // namespace
