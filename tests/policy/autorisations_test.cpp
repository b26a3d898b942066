#include "policy/autorisations.h"

#include <gtest/gtest.h>

#include <optional>
#include <ranges>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using autorisations::Autorisation;
using autorisations::Demande;
using policy::Perimetre;

constexpr std::string_view kUser = "u-1";

std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST(Chemin, UserIdInUrlSafeBase64WithoutPadding) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"u-1", "dS0x.json"},
      {"~~~", "fn5-.json"},
      {"???", "Pz8_.json"},
      {"user@example.com", "dXNlckBleGFtcGxlLmNvbQ.json"},
  };
  for (const auto& [user, name] : cases) {
    EXPECT_EQ(autorisations::chemin("/data/autorisations", user), "/data/autorisations/" + name);
  }
}

TEST(Ecrire, OneEntryWithoutOriginsIsSeventeenPrettyLines) {
  TempDir dir;
  const fs::path store = dir / "data" / "autorisations";
  const Autorisation entry{.racine = "/home/été/projet \"x\"",
                           .label = "projet \"x\"",
                           .files = true,
                           .documents = false,
                           .browser = true,
                           .browser_mcp = false,
                           .origins = {},
                           .terminal = true,
                           .terminal_auto = false,
                           .perimetre = Perimetre::Poste};
  ASSERT_TRUE(autorisations::ecrire(store, kUser, {&entry, 1}));

  const std::string written = files::read_all(store / "dS0x.json").value();
  EXPECT_EQ(written, R"({
  "version": 1,
  "autorisations": [
    {
      "racine": "/home/été/projet \"x\"",
      "label": "projet \"x\"",
      "files": true,
      "documents": false,
      "browser": true,
      "browser_mcp": false,
      "origins": [],
      "terminal": true,
      "terminal_auto": false,
      "perimetre": "poste"
    }
  ]
})");
  EXPECT_EQ(std::ranges::count(written, '\n') + 1, 17);
}

TEST(Ecrire, EmptyListAndOrigins) {
  TempDir dir;
  ASSERT_TRUE(autorisations::ecrire(dir.path(), kUser, {}));
  EXPECT_EQ(files::read_all(dir / "dS0x.json").value(),
            "{\n  \"version\": 1,\n  \"autorisations\": []\n}");

  const Autorisation entry{
      .racine = "/p", .label = "p", .origins = {"https://a.example", "https://b.example:8443"}};
  ASSERT_TRUE(autorisations::ecrire(dir.path(), kUser, {&entry, 1}));
  const std::string written = files::read_all(dir / "dS0x.json").value();
  EXPECT_NE(written.find("      \"origins\": [\n"
                         "        \"https://a.example\",\n"
                         "        \"https://b.example:8443\"\n"
                         "      ],\n"),
            std::string::npos)
      << written;
  EXPECT_NE(written.find("\"perimetre\": \"dossier\"\n"), std::string::npos) << written;
}

TEST(Ecrire, Failures) {
  TempDir dir;
  const Autorisation good{.racine = "/p", .label = "p"};

  EXPECT_EQ(autorisations::ecrire(dir / "store", "", {&good, 1}).error(), "Compte inconnu");
  EXPECT_FALSE(fs::exists(dir / "store"));

  ASSERT_TRUE(autorisations::ecrire(dir / "store", kUser, {&good, 1}));
  const std::string before = files::read_all(dir / "store" / "dS0x.json").value();
  const Autorisation bad{.racine = "/home/caf\xe9", .label = "caf"};
  EXPECT_EQ(autorisations::ecrire(dir / "store", kUser, {&bad, 1}).error(),
            "path contains invalid UTF-8 characters");
  EXPECT_EQ(files::read_all(dir / "store" / "dS0x.json").value(), before);

  ASSERT_TRUE(files::write_atomic(dir / "blocked", "a file"));
  EXPECT_EQ(autorisations::ecrire(dir / "blocked", kUser, {&good, 1}).error(),
            "File exists (os error 17)");

  fs::create_directories(dir / "taken" / "dS0x.json");
  EXPECT_EQ(autorisations::ecrire(dir / "taken", kUser, {&good, 1}).error(),
            "Is a directory (os error 21)");
}

// A write that replaces the file by renaming a new one over it leaves the old content intact
// under any other name, so no moment exists at which the remembered folders read as empty.
TEST(Ecrire, ReplacesTheFileAsAWhole) {
  TempDir dir;
  const fs::path file = dir / "dS0x.json";
  const Autorisation first{.racine = "/p/first", .label = "first"};
  const Autorisation second{.racine = "/p/second", .label = "second"};
  ASSERT_TRUE(autorisations::ecrire(dir.path(), kUser, {&first, 1}));
  const std::string old_content = files::read_all(file).value();
  fs::create_hard_link(file, dir / "previous");

  ASSERT_TRUE(autorisations::ecrire(dir.path(), kUser, {&second, 1}));
  EXPECT_EQ(files::read_all(dir / "previous").value(), old_content);
  EXPECT_NE(files::read_all(file).value().find("/p/second"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Lire, RoundTripsWhatWasWritten) {
  TempDir dir;
  for (const char* name : {"a", "b b", "été"})
    fs::create_directory(dir / name);
  const std::vector<Autorisation> list = {
      {.racine = dir / "été",
       .label = "été",
       .files = true,
       .documents = true,
       .browser = true,
       .browser_mcp = true,
       .origins = {"https://a.example", "https://A.example/"},
       .terminal = true,
       .terminal_auto = true,
       .perimetre = Perimetre::Poste},
      {.racine = dir / "a", .label = "a \"quoted\" \\ label", .documents = true},
      {.racine = dir / "b b" / "", .label = "b b", .terminal = true},
  };
  ASSERT_TRUE(autorisations::ecrire(dir / "store", kUser, list));
  EXPECT_EQ(autorisations::lire(dir / "store", kUser), list);
  EXPECT_TRUE(autorisations::lire(dir / "store", "other").empty());
  EXPECT_TRUE(autorisations::lire(dir / "missing", kUser).empty());
}

TEST(Lire, FileContentsTable) {
  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory(dir / "b");
  ASSERT_TRUE(files::write_atomic(dir / "file", "x"));
  fs::create_directory_symlink(dir / "a", dir / "link");
  fs::create_directory_symlink(dir / "gone", dir / "dangling");

  const Autorisation a{.racine = dir / "a", .label = "a", .files = true};
  const Autorisation b{.racine = dir / "b", .label = "b", .files = true};
  const Autorisation link{.racine = dir / "link", .label = "link", .files = true};
  Autorisation poste = a;
  poste.perimetre = Perimetre::Poste;
  const Autorisation full{.racine = dir / "a",
                          .label = "a",
                          .files = false,
                          .documents = true,
                          .browser = false,
                          .browser_mcp = true,
                          .origins = {"https://x.example", "https://y.example/"},
                          .terminal = true,
                          .terminal_auto = true,
                          .perimetre = Perimetre::Poste};
  const std::string min_a =
      R"({"racine": "{a}", "label": "a", "files": true, "documents": false, "browser": false})";
  const auto with_a = [&](std::string_view extra) {
    return R"({"racine": "{a}", "label": "a", "files": true, "documents": false, "browser": false, )" +
           std::string(extra) + "}";
  };
  const auto file_of = [](const std::string& entries) {
    return R"({"version": 1, "autorisations": [)" + entries + "]}";
  };
  const std::string full_keys =
      R"("browser_mcp": true, "origins": ["https://x.example", "https://y.example/"], )"
      R"("terminal": true, "terminal_auto": true, "perimetre": "poste")";

  struct Case {
    std::string name;
    std::optional<std::string> content;
    std::vector<Autorisation> read;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, {}},
      {"one entry", file_of(min_a), {a}},
      {"white space around", " \n\t" + file_of(min_a) + "\n\n ", {a}},
      {"byte-order mark before the value", "\xEF\xBB\xBF" + file_of(min_a), {}},
      {"byte-order mark after white space", " \xEF\xBB\xBF" + file_of(min_a), {}},
      {"nested too deep",
       file_of(with_a(R"("note": )" + std::string(300, '[') + std::string(300, ']'))),
       {}},
      {"text after the value", file_of(min_a) + " x", {}},
      {"a second value", file_of(min_a) + "{}", {}},
      {"cut short", file_of(min_a).substr(0, 40), {}},
      {"empty", "", {}},
      {"not an object", "null", {}},
      {"invalid UTF-8", file_of(replaced(min_a, "\"a\"", "\"\xff\"")), {}},
      {"no version", R"({"autorisations": [)" + min_a + "]}", {}},
      {"version 7", replaced(file_of(min_a), "1,", "7,"), {a}},
      {"version 0", replaced(file_of(min_a), "1,", "0,"), {a}},
      {"version at the top", replaced(file_of(min_a), "1,", "4294967295,"), {a}},
      {"version negative", replaced(file_of(min_a), "1,", "-1,"), {}},
      {"version fractional", replaced(file_of(min_a), "1,", "1.5,"), {}},
      {"version written as a fraction", replaced(file_of(min_a), "1,", "1.0,"), {}},
      {"version a string", replaced(file_of(min_a), "1,", "\"1\","), {}},
      {"version beyond 32 bits", replaced(file_of(min_a), "1,", "4294967296,"), {}},
      {"version null", replaced(file_of(min_a), "1,", "null,"), {}},
      {"no list", R"({"version": 1})", {}},
      {"list not an array", R"({"version": 1, "autorisations": {}})", {}},
      {"extra key in the file",
       replaced(file_of(min_a), "{\"version\"", "{\"x\": [1], \"version\""),
       {a}},
      {"extra key in an entry", file_of(with_a(R"("note": {"k": null})")), {a}},
      {"key in other letter case is another key", file_of(with_a(R"("Terminal": true)")), {a}},
      {"repeated key in the file",
       replaced(file_of(min_a), "{\"version\": 1", "{\"version\": 1, \"version\": 1"),
       {}},
      {"repeated key in an entry", file_of(with_a(R"("files": true)")), {}},
      {"repeated unknown key", file_of(with_a(R"("x": 1, "x": 1)")), {}},
      {"missing label", file_of(replaced(min_a, R"("label": "a", )", "")), {}},
      {"required key in other letter case", file_of(replaced(min_a, "\"files\"", "\"Files\"")), {}},
      {"perimetre poste", file_of(with_a(R"("perimetre": "poste")")), {poste}},
      {"perimetre with a capital", file_of(with_a(R"("perimetre": "Poste")")), {}},
      {"perimetre unknown", file_of(with_a(R"("perimetre": "partout")")), {}},
      {"browser_mcp null", file_of(with_a(R"("browser_mcp": null)")), {}},
      {"origins null", file_of(with_a(R"("origins": null)")), {}},
      {"terminal null", file_of(with_a(R"("terminal": null)")), {}},
      {"terminal_auto null", file_of(with_a(R"("terminal_auto": null)")), {}},
      {"perimetre null", file_of(with_a(R"("perimetre": null)")), {}},
      {"flag as a string", file_of(replaced(min_a, "\"files\": true", "\"files\": \"true\"")), {}},
      {"flag as a number", file_of(replaced(min_a, "\"files\": true", "\"files\": 1")), {}},
      {"racine not a string", file_of(replaced(min_a, "\"{a}\"", "1")), {}},
      {"origins not an array", file_of(with_a(R"("origins": "https://x.example")")), {}},
      {"origin not a string", file_of(with_a(R"("origins": [1])")), {}},
      {"positional file", "[1, [" + min_a + "]]", {a}},
      {"positional entry, short", file_of(R"(["{a}", "a", true, false, false])"), {a}},
      {"positional entry, whole",
       file_of(R"(["{a}", "a", false, true, false, true, ["https://x.example", )"
               R"("https://y.example/"], true, true, "poste"])"),
       {full}},
      {"positional entry, too short", file_of(R"(["{a}", "a", true, false])"), {}},
      {"positional entry, too long",
       file_of(R"(["{a}", "a", true, false, false, false, [], false, false, "dossier", 1])"),
       {}},
      {"named entry, whole",
       file_of(R"({"racine": "{a}", "label": "a", "files": false, "documents": true, )"
               R"("browser": false, )" +
               full_keys + "}"),
       {full}},
      {"folders that are not there",
       file_of(replaced(min_a, "{a}", "{gone}") + ", " + min_a + ", " +
               replaced(min_a, "{a}", "{file}") + ", " +
               replaced(replaced(min_a, "{a}", "{link}"), "\"a\"", "\"link\"") + ", " +
               replaced(min_a, "{a}", "{dangling}") + ", " +
               replaced(replaced(min_a, "{a}", "{b}"), "\"a\"", "\"b\"")),
       {a, link, b}},
      {"every folder gone", file_of(replaced(min_a, "{a}", "{gone}")), {}},
  };
  for (const auto& c : cases) {
    const fs::path store = dir / "store";
    fs::remove_all(store);
    fs::create_directory(store);
    if (c.content) {
      std::string content = *c.content;
      for (const char* name : {"a", "b", "gone", "file", "link", "dangling"}) {
        content = replaced(content, "{" + std::string(name) + "}", (dir / name).string());
      }
      ASSERT_TRUE(files::write_atomic(autorisations::chemin(store, kUser), content));
    }
    EXPECT_EQ(autorisations::lire(store, kUser), c.read) << c.name;
  }
}

TEST(Lire, EmptyUserIdAndUnreadableFile) {
  TempDir dir;
  fs::create_directory(dir / "a");
  const Autorisation a{.racine = dir / "a", .label = "a"};
  ASSERT_TRUE(autorisations::ecrire(dir.path(), kUser, {&a, 1}));
  fs::copy_file(dir / "dS0x.json", autorisations::chemin(dir.path(), ""));
  EXPECT_TRUE(autorisations::lire(dir.path(), "").empty());

  fs::create_directory(autorisations::chemin(dir.path(), "other"));
  EXPECT_TRUE(autorisations::lire(dir.path(), "other").empty());
}

TEST(Lire, KeepsTheFirstTwentyFoldersThatExist) {
  TempDir dir;
  std::vector<Autorisation> list;
  for (int i = 1; i <= 25; ++i) {
    const std::string name = "e" + std::to_string(i);
    fs::create_directory(dir / name);
    list.push_back({.racine = dir / name, .label = name, .files = true});
  }
  ASSERT_TRUE(autorisations::ecrire(dir / "store", kUser, list));
  const auto stored = files::read_all(autorisations::chemin(dir / "store", kUser));
  EXPECT_EQ(autorisations::Fichier::decode(stored.value()).value().autorisations.size(), 25u);

  EXPECT_EQ(autorisations::lire(dir / "store", kUser),
            std::vector<Autorisation>(list.begin(), list.begin() + 20));

  for (int i = 1; i <= 5; ++i)
    fs::remove(dir / ("e" + std::to_string(i)));
  EXPECT_EQ(autorisations::lire(dir / "store", kUser),
            std::vector<Autorisation>(list.begin() + 5, list.end()));
}

TEST(SameFolder, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/p/a", "/p/a", true},      {"/p/a", "/p//a", true},   {"/p/a", "/p/./a", true},
      {"/p/a", "/p/a/", true},     {"/p/a", "/p/a/.", true},  {"/", "//", true},
      {"./a", ".//a", true},       {"/p/a", "/P/a", false},   {"/p/a", "p/a", false},
      {"a", "./a", false},         {"/p/a/..", "/p", false},  {"/p/a", "/p/a/b", false},
      {"/p/été", "/p/été/", true}, {"/p/a b", "/p/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autorisations::same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(autorisations::same_folder(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }

  TempDir dir;
  fs::create_directory(dir / "a");
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_FALSE(autorisations::same_folder(dir / "link", dir / "a"));
}

TEST(Couvre, OneEntryMustGrantEverything) {
  const std::vector<Autorisation> list = {
      {.racine = "/p/a",
       .label = "a",
       .files = true,
       .origins = {"https://a.example", "https://b.example"},
       .terminal = true,
       .perimetre = Perimetre::Poste},
      {.racine = "/p/b",
       .label = "b",
       .files = true,
       .browser = true,
       .origins = {"https://a.example/", "https://C.example"}},
      {.racine = "/p/c", .label = "c", .files = true},
      {.racine = "/p/c/", .label = "c", .documents = true},
  };
  const Demande files{.files = true};
  const Demande files_poste{.files = true, .perimetre = Perimetre::Poste};
  const Demande browser{.browser = true};
  const Demande terminal_poste{.terminal = true, .perimetre = Perimetre::Poste};
  const Demande terminal_auto{.terminal = true, .terminal_auto = true};
  using Origins = std::vector<std::string>;
  struct Case {
    const char* name;
    fs::path folder;
    Demande demande;
    Origins origins;
    bool covered;
  };
  const Case cases[] = {
      {"files against files, terminal, poste", "/p/a", files, {}, true},
      {"same folder written otherwise", "/p//a/./", files, {}, true},
      {"other letter case", "/P/a", files, {}, false},
      {"folder not in the list", "/p/z", files, {}, false},
      {"nothing requested", "/p/a", {}, {}, true},
      {"nothing requested, folder not in the list", "/p/z", {}, {}, false},
      {"flag not granted", "/p/a", {.documents = true}, {}, false},
      {"terminal_auto not granted", "/p/a", terminal_auto, {}, false},
      {"poste against poste", "/p/a", terminal_poste, {}, true},
      {"poste against dossier", "/p/b", files_poste, {}, false},
      {"origins in another order", "/p/a", files, {"https://b.example", "https://a.example"}, true},
      {"one origin missing", "/p/a", files, {"https://a.example", "https://x.example"}, false},
      {"origin held with a trailing slash", "/p/b", browser, {"https://a.example"}, false},
      {"origin held in other letter case", "/p/b", browser, {"https://c.example"}, false},
      {"origin held exactly", "/p/b", browser, {"https://C.example"}, true},
      {"second entry for the same folder", "/p/c", {.documents = true}, {}, true},
      {"no single entry grants both", "/p/c", {.files = true, .documents = true}, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autorisations::couvre(list, c.folder, c.demande, c.origins), c.covered) << c.name;
  }
  EXPECT_FALSE(autorisations::couvre({}, "/p/a", {}, {}));
}

TEST(Demande, FromRequest) {
  const GrantRequest request{.deploiement = std::nullopt,
                             .origins = {"https://a.example"},
                             .windows = {},
                             .files = true,
                             .documents = false,
                             .browser = false,
                             .browser_mcp = true,
                             .deploy = true,
                             .terminal = true,
                             .terminal_auto = true,
                             .perimetre = Perimetre::Poste};
  EXPECT_EQ(Demande::from_request(request), (Demande{.files = true,
                                                     .documents = false,
                                                     .browser = false,
                                                     .browser_mcp = true,
                                                     .terminal = true,
                                                     .terminal_auto = true,
                                                     .perimetre = Perimetre::Poste}));
}

std::vector<Autorisation> numbered(int count) {
  std::vector<Autorisation> list;
  for (int i = 1; i <= count; ++i) {
    list.push_back({.racine = "/p/" + std::to_string(i), .label = std::to_string(i)});
  }
  return list;
}

TEST(Fusionner, MergesInPlaceOrAddsInFront) {
  struct Case {
    const char* name;
    std::vector<Autorisation> list;
    Autorisation nouvelle;
    std::vector<Autorisation> merged;
  };
  std::vector<Case> cases;

  {
    Case c{"merged at position 3 keeps its place and folder", numbered(5), {}, {}};
    c.list[2] = {.racine = "/p/3",
                 .label = "old",
                 .files = true,
                 .origins = {"https://a.example"},
                 .perimetre = Perimetre::Poste};
    c.nouvelle = {.racine = "/p//3/",
                  .label = "new",
                  .documents = true,
                  .origins = {"https://b.example", "https://a.example", "https://b.example"},
                  .terminal = true,
                  .terminal_auto = true};
    c.merged = c.list;
    c.merged[2] = {.racine = "/p/3",
                   .label = "new",
                   .files = true,
                   .documents = true,
                   .origins = {"https://a.example", "https://b.example"},
                   .terminal = true,
                   .terminal_auto = true,
                   .perimetre = Perimetre::Poste};
    cases.push_back(std::move(c));
  }
  {
    const Autorisation everything{.racine = "/p/1",
                                  .label = "1",
                                  .files = true,
                                  .documents = true,
                                  .browser = true,
                                  .browser_mcp = true,
                                  .origins = {"https://a.example"},
                                  .terminal = true,
                                  .terminal_auto = true,
                                  .perimetre = Perimetre::Poste};
    Autorisation renamed = everything;
    renamed.label = "renamed";
    cases.push_back({"a merge never withdraws",
                     {everything},
                     {.racine = "/p/1", .label = "renamed"},
                     {renamed}});
  }
  {
    Case c{"poste reaches a folder entry", numbered(2), {}, {}};
    c.nouvelle = {.racine = "/p/2", .label = "2", .perimetre = Perimetre::Poste};
    c.merged = c.list;
    c.merged[1].perimetre = Perimetre::Poste;
    cases.push_back(std::move(c));
  }
  {
    Case c{"only the first entry for the folder", numbered(3), {}, {}};
    c.list[2].racine = "/p/1/";
    c.nouvelle = {.racine = "/p/1", .label = "1", .browser = true};
    c.merged = c.list;
    c.merged[0].browser = true;
    cases.push_back(std::move(c));
  }
  {
    Case c{"a new folder goes first and the twentieth is dropped", numbered(20), {}, {}};
    c.nouvelle = {.racine = "/p/new", .label = "new", .files = true};
    c.merged = {c.nouvelle};
    c.merged.insert(c.merged.end(), c.list.begin(), c.list.begin() + 19);
    cases.push_back(std::move(c));
  }
  {
    Case c{"a new folder in a short list", numbered(3), {}, {}};
    c.nouvelle = {.racine = "/p/33", .label = "33"};
    c.merged = {c.nouvelle};
    c.merged.insert(c.merged.end(), c.list.begin(), c.list.end());
    cases.push_back(std::move(c));
  }
  cases.push_back({"an empty list", {}, {.racine = "/p/1", .label = "1"}, numbered(1)});

  for (auto& c : cases) {
    autorisations::fusionner(c.list, c.nouvelle);
    EXPECT_EQ(c.list, c.merged) << c.name;
  }
}

TEST(Libelle, FolderNameOrWholePath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/home/ana/projet", "projet"},
      {"/home/ana/projet/", "projet"},
      {"/home/ana/projet/.", "projet"},
      {"/home/ana/projet//./", "projet"},
      {"./", "./"},
      {"a/..", "a/.."},
      {"/home/ana/Mon projet", "Mon projet"},
      {"projet", "projet"},
      {"/home/ana/..", "/home/ana/.."},
      {".", "."},
      {"", ""},
      {"/home/ana/été", "été"},
      {"/home/ana/caf\xe9", "caf\uFFFD"},
      {"/home/\xff/..", "/home/\uFFFD/.."},
  };
  for (const auto& [path, label] : cases) {
    EXPECT_EQ(autorisations::libelle(path), label) << path;
  }
}

constexpr std::string_view kClosing =
    "\n\nCette autorisation reste mémorisée sur ce PC jusqu'à ce que vous la retiriez (Mon compte "
    "→ zelto Desktop, ou « Se déconnecter »). Chaque suppression, envoi ou paiement vous sera "
    "encore demandé.\n\nAutoriser ?";

TEST(TexteConfirmation, FolderWithOrigins) {
  const Demande demande{.files = true, .documents = true, .browser = true, .terminal = true};
  const std::vector<std::string> origins = {"https://a.example", "https://b.example:8443/"};
  EXPECT_EQ(autorisations::texte_confirmation("ana@example.com", "/home/ana/Mon projet", demande,
                                              origins),
            R"(zelto (compte ana@example.com) demande l'accès au dossier « Mon projet » :
/home/ana/Mon projet

— lire et modifier les fichiers de ce dossier (une copie est gardée avant chaque modification)
— créer et modifier des documents Word, Excel, PowerPoint et lire Access
— utiliser un navigateur Chromium séparé (https://a.example, https://b.example:8443/)
— lancer des commandes sur ce PC dans ce dossier (PowerShell, Git, npm, Docker, SSH…) avec vos droits : chaque commande vous sera montrée avant de s'exécuter. Les commandes ne sont pas couvertes par « Tout annuler » et sont journalisées

Cette autorisation reste mémorisée sur ce PC jusqu'à ce que vous la retiriez (Mon compte → zelto Desktop, ou « Se déconnecter »). Chaque suppression, envoi ou paiement vous sera encore demandé.

Autoriser ?)");
}

TEST(TexteConfirmation, WholeComputer) {
  const Demande demande{
      .browser_mcp = true, .terminal = true, .terminal_auto = true, .perimetre = Perimetre::Poste};
  EXPECT_EQ(
      autorisations::texte_confirmation("ana@example.com", "/home/ana/projet", demande, {}),
      std::string(
          "zelto (compte ana@example.com) demande l'accès à TOUT CE PC, en partant du dossier « "
          "projet » (/home/ana/projet) :\n"
          "\n"
          "\n"
          "— utiliser Chromium avec un profil neuf et privé via MCP — ce profil ne contient pas "
          "vos sessions\n"
          "— travailler PARTOUT sur ce PC : disques locaux et votre profil, en partant du dossier "
          "choisi. Les zones système (/usr, /etc, /var, /boot…), les dossiers personnels des "
          "autres comptes et les dossiers d'identifiants (.ssh, profils de navigateur) restent "
          "REFUSÉS\n"
          "— lancer des commandes sur ce PC (PowerShell, Git, npm, Docker, SSH…) avec vos droits "
          ": SANS vous demander chaque commande (les commandes destructrices, les zones système, "
          "l'élévation et la persistance restent demandées). Les commandes ne sont pas couvertes "
          "par « Tout annuler » et sont journalisées") +
          std::string(kClosing));
}

TEST(TexteConfirmation, OtherCases) {
  const std::vector<std::string> one = {"https://a.example"};
  struct Case {
    const char* name;
    std::string email;
    fs::path folder;
    Demande demande;
    std::vector<std::string> origins;
    std::string text;
  };
  const std::string folder_header =
      "zelto (compte ana@example.com) demande l'accès au dossier « projet » :\n/home/ana/projet";
  const Case cases[] = {
      {"nothing requested, empty e-mail",
       "",
       "/",
       {},
       {},
       "zelto (compte ) demande l'accès au dossier « / » :\n/\n\n— "},
      {"Chrome through MCP with an origin",
       "ana@example.com",
       "/home/ana/projet",
       {.browser_mcp = true},
       one,
       folder_header +
           "\n\n— utiliser Chromium avec un profil neuf et privé via MCP (https://a.example) — "
           "ce profil ne contient pas vos sessions"},
      {"whole computer without terminal reads as the folder",
       "ana@example.com",
       "/home/ana/projet",
       {.files = true, .perimetre = Perimetre::Poste},
       {},
       folder_header +
           "\n\n— lire et modifier les fichiers de ce dossier (une copie est gardée avant chaque "
           "modification)"},
      {"terminal_auto without terminal changes nothing",
       "ana@example.com",
       "/home/ana/projet",
       {.documents = true, .terminal_auto = true},
       {},
       folder_header +
           "\n\n— créer et modifier des documents Word, Excel, PowerPoint et lire Access"},
      {"terminal_auto in the folder",
       "ana@example.com",
       "/home/ana/projet",
       {.terminal = true, .terminal_auto = true},
       {},
       folder_header +
           "\n\n— lancer des commandes sur ce PC dans ce dossier (PowerShell, Git, npm, Docker, "
           "SSH…) avec vos droits : SANS vous demander chaque commande (les commandes "
           "destructrices, les zones système, l'élévation et la persistance restent demandées). "
           "Les commandes ne sont pas couvertes par « Tout annuler » et sont journalisées"},
      {"path that is not UTF-8",
       "ana@example.com",
       "/home/ana/caf\xe9",
       {.browser = true},
       {},
       "zelto (compte ana@example.com) demande l'accès au dossier « caf\uFFFD » :\n"
       "/home/ana/caf\uFFFD\n\n— utiliser un navigateur Chromium séparé"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autorisations::texte_confirmation(c.email, c.folder, c.demande, c.origins),
              c.text + std::string(kClosing))
        << c.name;
  }
}

}  // namespace
