#include "platform/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(Uuid, NewV4IsHyphenatedLowerCaseVersion4) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = uuid::new_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Uuid, ParsesEveryFormInEitherCase) {
  const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const char* accepted[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680E5FE0C8",
  };
  for (const char* text : accepted) {
    const auto parsed = uuid::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(uuid::hyphenated(*parsed), canonical) << text;
  }
  const char* refused[] = {
      "",
      "67e55044-10b1-426f-9247-bb680e5fe0c",
      "67e55044-10b1-426f-9247-bb680e5fe0c8a",
      "67e55044x10b1-426f-9247-bb680e5fe0c8",
      "67e55044-10b1-426f-9247-bb680e5fe0cg",
      "{67e5504410b1426f9247bb680e5fe0c8}",
      "67e55044-10b1-426f-9247-bb680e5fe0c8 ",
      "6-7e55044-10b1426f-9247-bb680e5fe0c8",
  };
  for (const char* text : refused)
    EXPECT_FALSE(uuid::parse(text)) << text;
}

}  // namespace
