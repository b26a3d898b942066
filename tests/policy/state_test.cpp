#include "policy/state.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

TEST(State, StartsEmptyWithTheDefaultSchedule) {
  State state = State::create("https://ide.example");
  EXPECT_FALSE(state.grant->get());
  EXPECT_FALSE(state.grant_request->get());
  EXPECT_FALSE(state.dossier->get());
  EXPECT_FALSE(state.worker->get());
  EXPECT_TRUE(state.jobs->get().empty());
  EXPECT_TRUE(state.fonds->get().empty());
  EXPECT_FALSE(state.session_mission->get());
  EXPECT_FALSE(state.terminal_pour_mission->get());
  EXPECT_FALSE(state.connecte->get() || state.bridge_actif->get() ||
               state.compte_historique->get());
  EXPECT_EQ(state.availability->get(), availability::Availability{});
  EXPECT_EQ(state.activite_ms->get(), 0u);
  EXPECT_EQ(state.commandes_pc->get(), 0u);
  EXPECT_TRUE(std::regex_match(state.connection_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_NE(State::create("https://ide.example").connection_id, state.connection_id);
}

TEST(State, CopiesShareThePartsInsteadOfSnapshottingThem) {
  State state = State::create("https://ide.example");
  const State copy = state;

  std::thread writer([state]() mutable {
    policy::Grant grant;
    grant.mission = "m-1";
    state.grant->set(std::move(grant));
    state.user_id->set("u-1");
    state.commandes_pc->with([](auto& n) { n += 3; });
  });
  writer.join();

  ASSERT_TRUE(copy.grant->get());
  EXPECT_EQ(copy.grant->get()->mission, "m-1");
  EXPECT_EQ(copy.user_id->get(), "u-1");
  EXPECT_EQ(copy.commandes_pc->get(), 3u);
  EXPECT_EQ(copy.base_url, "https://ide.example");
  EXPECT_EQ(copy.connection_id, state.connection_id);
}

TEST(State, ALockedPartExcludesOtherThreads) {
  State state = State::create("https://ide.example");
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([copy = state]() {
      for (int i = 0; i < kRounds; ++i) {
        auto locked = copy.activite_ms->lock();
        const auto seen = *locked;
        *locked = seen + 1;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(state.activite_ms->get(), std::uint64_t{kThreads * kRounds});
}

}  // namespace
