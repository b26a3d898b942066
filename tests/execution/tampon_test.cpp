#include "execution/tampon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using terminal::Tampon;

TEST(TamponClean, LineEndsAndEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\r\nb", "a\nb"},
      {"a\rb", "a\nb"},
      {"a\r", "a\n"},
      {"a\r\r\nb", "a\n\nb"},
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]0;title\x07text", "text"},
      {"\x1b]0;t\x1b\\x", "x"},
      {"\x1b]0;a\x1bz\x07y", "y"},
      {"\x1b]0;a\x1b\x1b\\y", "y"},
      {"\x1b(B", "B"},
      {"ok\x1b[12", "ok"},
      {"ok\x1b]2;never ended", "ok"},
      {"ok\x1b", "ok"},
      {"\x1b\xC3\xA9x", "x"},
      {"tab\tbs\bbel\x07", "tab\tbs\bbel\x07"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(terminal::nettoyer(c.in), c.out) << c.in;
}

TEST(TamponDepuis, KeepsTheNewestBytesAndReportsWhatIsMissing) {
  Tampon tampon;
  for (int i = 0; i < 300; ++i)
    tampon.ajouter(std::string(1000, static_cast<char>('a' + i % 26)), 240000);
  EXPECT_EQ(tampon.octets.size(), 240000u);
  EXPECT_EQ(tampon.perdus, 60000u);

  const auto all = tampon.depuis(0);
  EXPECT_EQ(all.texte.size(), 60000u);
  EXPECT_EQ(all.texte, tampon.octets.substr(180000));
  EXPECT_TRUE(all.tronque);
  EXPECT_EQ(all.fin, 300000u);

  const auto again = tampon.depuis(all.fin);
  EXPECT_EQ(again.texte, "");
  EXPECT_FALSE(again.tronque);
  EXPECT_EQ(again.fin, 300000u);
}

TEST(TamponDepuis, ExtractBoundIsSixtyThousandBytes) {
  Tampon fifty;
  fifty.ajouter(std::string(50000, 'x'), 240000);
  EXPECT_EQ(fifty.depuis(0).texte.size(), 50000u);
  EXPECT_FALSE(fifty.depuis(0).tronque);

  Tampon over;
  over.ajouter("begin", 240000);
  const auto first = over.depuis(0);
  over.ajouter(std::string(60001, 'y'), 240000);
  const auto next = over.depuis(first.fin);
  EXPECT_EQ(next.texte, std::string(60000, 'y'));
  EXPECT_TRUE(next.tronque);
  EXPECT_EQ(next.fin, 60006u);
}

TEST(TamponDepuis, ACharacterCutAtTheStartShowsAsReplacement) {
  Tampon tampon;
  tampon.ajouter("é" + std::string(59999, 'z'), 240000);  // 2 + 59999 bytes
  const auto extract = tampon.depuis(0);
  EXPECT_TRUE(extract.tronque);
  EXPECT_EQ(extract.texte, "\xEF\xBF\xBD" + std::string(59999, 'z'));

  Tampon split;
  split.ajouter("a\xC3", 1000);
  const auto head = split.depuis(0);
  split.ajouter(
      "\xA9"
      "b",
      1000);
  EXPECT_EQ(head.texte, "a\xEF\xBF\xBD");
  EXPECT_EQ(split.depuis(head.fin).texte,
            "\xEF\xBF\xBD"
            "b");
}

// The plain model of the buffer: the whole output, cut to its newest `limit` bytes.
struct Model {
  std::string kept;
  std::uint64_t dropped = 0;
  void append(const std::string& bytes, std::size_t limit) {
    kept += bytes;
    if (kept.size() > limit) {
      dropped += kept.size() - limit;
      kept.erase(0, kept.size() - limit);
    }
  }
};

TEST(TamponRing, WrapsAroundLikeTheModel) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {"fills exactly", 10, {4, 6, 3}},
      {"wraps in the middle of a chunk", 10, {8, 5, 5, 7, 9}},
      {"chunk as long as the limit", 10, {3, 10, 4}},
      {"chunk longer than the limit", 10, {6, 25, 2, 9}},
      {"many small chunks", 7, {1, 2, 3, 1, 1, 6, 5, 4, 3, 2, 1}},
      {"empty chunks", 5, {0, 3, 0, 4, 0}},
      {"reads of 8192 bytes, foreground limit", 240000, std::vector<std::size_t>(70, 8192)},
  };
  for (const auto& c : cases) {
    Tampon tampon;
    Model model;
    char next = 'a';
    for (const std::size_t size : c.chunks) {
      std::string chunk;
      for (std::size_t i = 0; i < size; ++i) {
        chunk += next;
        next = next == 'z' ? 'a' : static_cast<char>(next + 1);
      }
      tampon.ajouter(chunk, c.limit);
      model.append(chunk, c.limit);
      ASSERT_EQ(tampon.octets.size(), model.kept.size()) << c.name;
      ASSERT_EQ(tampon.octets.substr(), model.kept) << c.name;
      ASSERT_EQ(tampon.perdus, model.dropped) << c.name;
      for (std::size_t pos : {std::size_t{0}, model.kept.size() / 2, model.kept.size()})
        ASSERT_EQ(tampon.octets.substr(pos), model.kept.substr(pos)) << c.name << " at " << pos;
    }
  }
}

TEST(TamponRing, ExtractsAcrossTheWrapByAbsoluteOffset) {
  Tampon tampon;
  tampon.ajouter("0123456789", 12);
  const auto first = tampon.depuis(0);
  tampon.ajouter("abcdef", 12);  // wraps: keeps "456789abcdef", 4 dropped
  EXPECT_EQ(tampon.perdus, 4u);
  const auto next = tampon.depuis(first.fin);
  EXPECT_EQ(next.texte, "abcdef");
  EXPECT_FALSE(next.tronque);
  EXPECT_EQ(next.fin, 16u);
  const auto all = tampon.depuis(0);
  EXPECT_EQ(all.texte, "456789abcdef");
  EXPECT_TRUE(all.tronque);
}

}  // namespace
