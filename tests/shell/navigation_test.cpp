#include "shell/navigation.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "config/config.h"
#include "shell/main_window.h"

namespace {

struct Case {
  const char* uri;
  bool allowed;
  const char* opened;  // what the browser receives, if anything
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << '"' << c.uri << '"';
}

class NavigationTest : public testing::TestWithParam<Case> {};

TEST_P(NavigationTest, DecidesAndOpensOnlyTheConnectionPage) {
  const Case& c = GetParam();
  std::optional<std::string> opened;
  const bool allowed = shell::filtrer_navigation(
      std::string_view(c.uri), [&](const std::string& url) { opened = url; }, "ide.example");
  EXPECT_EQ(allowed, c.allowed);
  if (c.opened == nullptr) {
    EXPECT_FALSE(opened);
  } else {
    EXPECT_EQ(opened, c.opened);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NavigationTest,
    testing::Values(Case{"https://ide.example/ide", true, nullptr},
                    Case{"https://ide.example/desktop/connecter?code=1#top", false,
                         "https://ide.example/desktop/connecter?code=1#top"},
                    Case{"https://ide.example:9443/desktop/connecter", false,
                         "https://ide.example:9443/desktop/connecter"},
                    Case{"https://user:pw@IDE.Example/desktop/connecter", false,
                         "https://user:pw@ide.example/desktop/connecter"},
                    Case{"https://ide.example/desktop/connecter/", true, nullptr},
                    Case{"https://ide.example/desktop/Connecter", true, nullptr},
                    Case{"https://ide.example/desktop/connecter/x", true, nullptr},
                    Case{"https://other.example/desktop/connecter", true, nullptr},
                    Case{"https://ide.example.evil/desktop/connecter", true, nullptr},
                    Case{"http://ide.example/desktop/connecter", false, nullptr},
                    Case{"http://ide.example/ide", false, nullptr},
                    Case{"https://elsewhere.example/page", true, nullptr},
                    Case{"about:blank", false, nullptr},
                    Case{"data:text/html,<p>x</p>", false, nullptr},
                    Case{"file:///etc/passwd", false, nullptr},
                    Case{"blob:https://ide.example/1", false, nullptr},
                    Case{"javascript:alert(1)", false, nullptr}, Case{"", false, nullptr},
                    Case{"not a url", false, nullptr}));

TEST(Navigation, ConnectionPageIsOnTheBuiltInIdeHost) {
  auto connect = url::parse(config::connect_page());
  ASSERT_TRUE(connect);
  EXPECT_TRUE(shell::ouvrir_dans_le_navigateur(*connect));
  auto page = url::parse(config::ide_page());
  ASSERT_TRUE(page);
  EXPECT_FALSE(shell::ouvrir_dans_le_navigateur(*page));
}

TEST(Navigation, UserAgentIsTheFixedTextWithTheProductToken) {
  EXPECT_EQ(shell::user_agent(),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/141.0.0.0 Safari/537.36 Edg/141.0.0.0 zelto-desktop/0.7.0");
}

}  // namespace
