#include "platform/json.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(JsonParse, RefusesWhatALooseReaderWouldAccept) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"a": 1})", true},
      {" \n\t{\"a\": 1}\r\n ", true},
      {R"({"a": 1} x)", false},
      {R"({"a": 1}{})", false},
      {R"({"a": 1, "a": 2})", false},
      {R"({"o": {"a": 1, "b": {"a": 2}}, "a": 3})", true},
      {R"([{"k": 1}, {"k": 2}])", true},
      {R"({"o": {"k": 1, "k": 1}})", false},
      {"", false},
      {"\"\xff\"", false},
      {"\xEF\xBB\xBF{\"a\": 1}", false},
      {" \xEF\xBB\xBF{\"a\": 1}", false},
      {"\xEF\xBB\xBF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonio::parse(c.text).has_value(), c.accepted) << c.text;
  }
  EXPECT_EQ(jsonio::parse(R"({"a": 1, "a": 2})").error(), "duplicate field `a`");
  for (const auto& read : {jsonio::parse, jsonio::parse_lenient}) {
    const auto marked = read("\xEF\xBB\xBF{}");
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error(), "JSON illisible : marque d'ordre des octets (BOM) avant la valeur");
  }
}

TEST(JsonParse, LenientReadingKeepsTheLastRepeatedKey) {
  const auto value = jsonio::parse_lenient(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["a"], 2);
  EXPECT_FALSE(jsonio::parse_lenient("{} 1"));
}

// `levels` arrays, or objects holding one key "k", around the number 1.
std::string nested(int levels, bool objects) {
  std::string text;
  for (int i = 0; i < levels; ++i)
    text += objects ? "{\"k\":" : "[";
  text += "1";
  for (int i = 0; i < levels; ++i)
    text += objects ? "}" : "]";
  return text;
}

TEST(JsonParse, NestingDeeperThanTheBoundIsRefusedByBothReaders) {
  const std::string too_deep = "JSON trop imbriqué : plus de " + std::to_string(jsonio::kMaxDepth) +
                               " niveaux de tableaux et d'objets";
  struct Case {
    int levels;
    bool objects;
    bool accepted;
  };
  const Case cases[] = {
      {jsonio::kMaxDepth, false, true},
      {jsonio::kMaxDepth, true, true},
      {jsonio::kMaxDepth + 1, false, false},
      {jsonio::kMaxDepth + 1, true, false},
      {15000, false, false},
      {15000, true, false},
  };
  for (const auto& c : cases) {
    const std::string text = nested(c.levels, c.objects);
    for (const auto& read : {jsonio::parse, jsonio::parse_lenient}) {
      const auto value = read(text);
      if (c.accepted) {
        ASSERT_TRUE(value) << c.levels << " " << value.error();
        EXPECT_EQ(jsonio::compact(*value), text);
      } else {
        ASSERT_FALSE(value) << c.levels;
        EXPECT_EQ(value.error(), too_deep) << c.levels;
      }
    }
  }
  // Depth counts the containers open at once, not all of them.
  std::string wide = "[";
  for (int i = 0; i < 2 * jsonio::kMaxDepth; ++i)
    wide += (i == 0 ? "" : ",") + nested(jsonio::kMaxDepth - 1, i % 2 == 0);
  wide += "]";
  EXPECT_TRUE(jsonio::parse(wide));
}

TEST(JsonIntegers, FractionsExponentsAndOverflowAreRefused) {
  struct Case {
    const char* text;
    bool as_u32;
    bool as_i64;
  };
  const Case cases[] = {
      {"60", true, true},
      {"0", true, true},
      {"-0", true, true},
      {"4294967295", true, true},
      {"4294967296", false, true},
      {"-1", false, true},
      {"60.0", false, false},
      {"6e1", false, false},
      {"9223372036854775807", false, true},
      {"9223372036854775808", false, false},
      {"-9223372036854775808", false, true},
      {"-9223372036854775809", false, false},
      {"\"1\"", false, false},
      {"true", false, false},
      {"null", false, false},
  };
  for (const auto& c : cases) {
    const auto value = jsonio::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(jsonio::integer<std::uint32_t>(*value).has_value(), c.as_u32) << c.text;
    EXPECT_EQ(jsonio::integer<std::int64_t>(*value).has_value(), c.as_i64) << c.text;
  }
  EXPECT_EQ(jsonio::integer<std::uint16_t>(json(65535)).value(), 65535);
  EXPECT_FALSE(jsonio::integer<std::uint16_t>(json(65536)));
}

TEST(JsonWrite, CompactSortsDynamicKeysAndKeepsDeclaredOrder) {
  json dynamic = {{"zeta", 1}, {"alpha", json::array()}, {"mid", {{"b", true}, {"a", nullptr}}}};
  EXPECT_EQ(jsonio::compact(dynamic), R"({"alpha":[],"mid":{"a":null,"b":true},"zeta":1})");

  ordered_json declared = ordered_json::object();
  declared["zeta"] = 1;
  declared["alpha"] = "é";
  EXPECT_EQ(jsonio::compact(declared), "{\"zeta\":1,\"alpha\":\"é\"}");
}

TEST(JsonWrite, PrettyUsesTwoSpacesAndNoFinalLineBreak) {
  ordered_json file = ordered_json::object();
  file["version"] = 1;
  ordered_json entry = ordered_json::object();
  entry["racine"] = "/home/a/b";
  entry["origins"] = ordered_json::array();
  entry["days"] = {1, 2};
  file["autorisations"] = ordered_json::array({entry});
  EXPECT_EQ(jsonio::pretty(file),
            "{\n"
            "  \"version\": 1,\n"
            "  \"autorisations\": [\n"
            "    {\n"
            "      \"racine\": \"/home/a/b\",\n"
            "      \"origins\": [],\n"
            "      \"days\": [\n"
            "        1,\n"
            "        2\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(jsonio::compact(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonRecord, ObjectAndPositionalForms) {
  constexpr std::array<std::string_view, 3> fields = {"a", "b", "c"};
  const jsonio::RecordShape strict{fields, 3, jsonio::UnknownKeys::refuse};
  const jsonio::RecordShape loose{fields, 2, jsonio::UnknownKeys::ignore};
  struct Case {
    const char* text;
    const jsonio::RecordShape* shape;
    const char* error;  // nullptr when accepted
  };
  const Case cases[] = {
      {R"({"c": 3, "a": 1, "b": 2})", &strict, nullptr},
      {R"({"a": 1, "b": 2})", &strict, "missing field `c`"},
      {R"({"a": 1, "b": 2, "c": 3, "d": 4})", &strict, "unknown field `d`"},
      {R"({"a": 1, "b": 2, "d": 4})", &loose, nullptr},
      {R"({"A": 1, "b": 2})", &loose, "missing field `a`"},
      {"[1, 2, 3]", &strict, nullptr},
      {"[1, 2]", &strict, "invalid length 2, expected 3 to 3 elements"},
      {"[1, 2]", &loose, nullptr},
      {"[1, 2, 3, 4]", &loose, "invalid length 4, expected 2 to 3 elements"},
      {"\"abc\"", &loose, "invalid type: a string, expected an object"},
  };
  for (const auto& c : cases) {
    const auto value = jsonio::parse(c.text);
    ASSERT_TRUE(value) << c.text;
    const auto found = jsonio::record_fields(*value, *c.shape);
    if (c.error == nullptr) {
      EXPECT_TRUE(found) << c.text;
    } else {
      ASSERT_FALSE(found) << c.text;
      EXPECT_EQ(found.error(), c.error) << c.text;
    }
  }
  const json object = json::parse(R"({"b": 2, "a": 1})");
  const auto partial = jsonio::record_fields(object, loose);
  ASSERT_TRUE(partial);
  EXPECT_EQ(*(*partial)[0], 1);
  EXPECT_EQ(*(*partial)[1], 2);
  EXPECT_EQ((*partial)[2], nullptr);
}

}  // namespace
