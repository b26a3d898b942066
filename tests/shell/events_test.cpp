#include "shell/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

State mission_state() {
  State state = State::create("https://ide.example");
  policy::Grant grant;
  grant.mission = "m-1";
  grant.deadline = std::chrono::steady_clock::now() + 1h;
  state.grant->set(grant);
  state.grant_request->set(GrantRequest{});
  state.dossier->set(std::filesystem::path("/tmp"));
  return state;
}

TEST(WindowEvents, OtherEventsChangeNothing) {
  State state = mission_state();
  shell::sur_evenement_fenetre(state, {}, shell::WindowEvent::other);
  EXPECT_TRUE(state.grant->get());
  EXPECT_TRUE(state.grant_request->get());
}

TEST(WindowEvents, DestroyedClearsTheRequestAndEndsTheMissionBeforeReturning) {
  State state = mission_state();
  shell::sur_evenement_fenetre(state, {}, shell::WindowEvent::destroyed);
  EXPECT_FALSE(state.grant->get());
  EXPECT_FALSE(state.grant_request->get());
  // The chosen folder is not part of the mission and stays.
  EXPECT_TRUE(state.dossier->get());
  EXPECT_TRUE(shell::wait_for_closing_cancels(60s));
}

}  // namespace
