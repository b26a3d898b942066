#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/bridge.h"
#include "link/link_fixture.h"
#include "link/loop.h"
#include "policy/autorisations.h"
#include "shell/events.h"

namespace {

using namespace std::chrono_literals;

// The real link loop on its own thread, as the setup hook starts it, and the window's destruction
// arriving while a heartbeat is on its way: its answer carries an "authorize" for the remembered
// folder and the IDE has a running task whose request would write into that folder.
class ClosingTest : public LinkTest {};

TEST_F(ClosingTest, AfterTheWindowIsDestroyedTheLinkTakesNothingMoreFromTheIde) {
  connect("u-close");
  const autorisations::Autorisation remembered{.racine = projet_, .label = "projet", .files = true};
  const auto dossier = bridge::dossier_autorisations(app_);
  ASSERT_TRUE(dossier);
  ASSERT_TRUE(autorisations::ecrire(*dossier, "u-close", std::vector{remembered}));

  const json command = control_post("/commands", {{"action", "authorize"},
                                                  {"userId", "u-close"},
                                                  {"args",
                                                   {{"availability",
                                                     {{"idleMinutes", 60},
                                                      {"activeMinutes", 0},
                                                      {"mode", "always"},
                                                      {"days", {0, 1, 2, 3, 4, 5, 6}},
                                                      {"start", 480},
                                                      {"end", 1020},
                                                      {"from", 0},
                                                      {"until", 0}}},
                                                    {"files", true}}}});
  set_task({{"userId", "u-close"}, {"sessionId", "s-close"}});
  control_post(
      "/requests",
      {{"action", "files.write"},
       {"requestId", "r-close"},
       {"args", {{"path", "ecrit.txt"}, {"content", "trop tard\n"}, {"encoding", "utf8"}}}});
  // Long enough for the window to close while the heartbeat waits, short of its 5 s limit.
  fault({{"endpoint", "control"}, {"kind", "delay"}, {"delayMs", 1500}});

  const bridge::LinkStop link;
  bridge::LoopSettings settings;
  settings.interval = 10ms;
  settings.link = link;
  std::thread loop([this, settings] { bridge::boucle(app_, state(), settings); });
  ASSERT_EQ(wait_for("control", 1).size(), 1u);

  shell::sur_evenement_fenetre(state(), link, shell::WindowEvent::destroyed);
  // The loop's thread ends once the answer in flight is back.
  loop.join();

  EXPECT_EQ(received("control").size(), 1u);
  EXPECT_FALSE(state().grant_request->get());
  EXPECT_FALSE(state().grant->get());
  EXPECT_FALSE(state().session_mission->get());
  EXPECT_FALSE(std::filesystem::exists(projet_ / "ecrit.txt"));
  EXPECT_TRUE(received("result").empty());
  for (const json& entry : control_get("/commands")) {
    if (entry["id"] == command["id"]) {
      EXPECT_NE(entry["state"], "acked");
    }
  }
  EXPECT_TRUE(shell::wait_for_closing_cancels(60s));
}

}  // namespace
