#include "policy/window_grant.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using window_grant::INVENTAIRE_INDISPONIBLE;
using window_grant::Steps;

// Steps whose inventories come from a list: the first is taken before the launch, the others
// one per look; an exhausted list has no inventory.
struct FakeSteps {
  std::deque<std::expected<json, std::string>> inventories;
  std::expected<void, std::string> launch;
  int launches = 0;

  Steps make() {
    return {.inventory = [this]() -> std::expected<json, std::string> {
              if (inventories.empty()) return std::unexpected("plus d'inventaire");
              auto next = std::move(inventories.front());
              inventories.pop_front();
              return next;
            },
            .authorize_and_launch =
                [this] {
                  ++launches;
                  return launch;
                },
            .pause = std::chrono::milliseconds(0)};
  }
};

json inventory(std::vector<json> windows) {
  return {{"windows", std::move(windows)}};
}

TEST(WindowGrant, WithoutInventoryTheDocumentIsOpenedButNotObserved) {
  EXPECT_EQ(window_grant::take_inventory().error(), INVENTAIRE_INDISPONIBLE);
  EXPECT_EQ(INVENTAIRE_INDISPONIBLE,
            "Inventaire des fenêtres indisponible sur Linux. Les missions fichiers seules ne "
            "nécessitent pas cet inventaire.");
  EXPECT_EQ(INVENTAIRE_INDISPONIBLE.size(), 113u);

  FakeSteps steps{.inventories = {}, .launch = {}};
  const auto observed = window_grant::open_observed("/r/rapport.docx", steps.make());
  ASSERT_TRUE(observed);
  EXPECT_FALSE(*observed);
  EXPECT_EQ(steps.launches, 1);

  steps.launch = std::unexpected("Mission arrêtée");
  EXPECT_EQ(window_grant::open_observed("/r/rapport.docx", steps.make()).error(),
            "Mission arrêtée");
}

TEST(WindowGrant, TheNewWindowWhoseTitleNamesTheDocument) {
  const json old_window = {{"handle", 1}, {"title", "Rapport.docx - Word"}, {"pid", 10}};
  const json other = {{"handle", 2}, {"title", "Calculatrice"}, {"pid", 11}};
  const json fresh = {{"handle", 3}, {"title", "RAPPORT - Word"}, {"pid", 12}};
  FakeSteps steps{.inventories = {inventory({old_window}), inventory({old_window, other}),
                                  inventory({old_window, other, fresh})},
                  .launch = {}};
  EXPECT_EQ(window_grant::open_observed("/r/rapport.docx", steps.make()).value(), fresh);

  // Thirty looks without a find, or a failed look, observe nothing.
  FakeSteps never{.inventories = {inventory({old_window})}, .launch = {}};
  for (int i = 0; i < 30; ++i)
    never.inventories.push_back(inventory({old_window, other}));
  never.inventories.push_back(inventory({fresh}));
  EXPECT_EQ(window_grant::open_observed("/r/rapport.docx", never.make()).value(), std::nullopt);
  EXPECT_EQ(never.inventories.size(), 1u);
}

TEST(WindowGrant, AnAccessWindowThatHeldTheDatabaseBefore) {
  const auto access = [](const char* title) {
    return json{{"handle", 1}, {"exe", R"(C:\Office\MSACCESS.EXE)"}, {"title", title}};
  };
  const std::pair<const char*, bool> titles[] = {
      {R"(Access - C:\Base\Ventes.accdb)", true},
      {R"(Access - c:\base\ventes.accdb (format 2007))", true},
      {R"(Access - C:\Base\Ventes.accdb ouvert)", true},
      {R"(Access - C:\Base\Ventes.accdb2)", false},
      {R"(Access - C:\Base\Ventes.accdbx C:\Base\Ventes.accdb)", true},
  };
  for (const auto& [title, found] : titles) {
    FakeSteps steps{.inventories = {inventory({access(title)}), inventory({access(title)})},
                    .launch = {}};
    const auto observed = window_grant::open_observed(R"(\\?\C:\Base\Ventes.accdb)", steps.make());
    ASSERT_TRUE(observed);
    EXPECT_EQ(observed->has_value(), found) << title;
  }
}

TEST(WindowGrant, ApprovedWindows) {
  EXPECT_EQ(window_grant::approved({}).value(), (std::map<std::uint32_t, json>{}));
  EXPECT_EQ(window_grant::approved({json{{"pid", 1}}}).error(), INVENTAIRE_INDISPONIBLE);
}

}  // namespace
