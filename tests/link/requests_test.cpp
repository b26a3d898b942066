#include "link/requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "execution/dispatcher.h"
#include "link/link_fixture.h"
#include "link/presence.h"
#include "policy/grant.h"

namespace {

class RequestTest : public LinkTest {
 protected:
  // A live grant for files in the chosen folder.
  std::string make_grant() {
    GrantRequest request;
    request.files = true;
    const auto made = grant_inner(app_, state(), request);
    EXPECT_TRUE(made) << made.error();
    return made ? state().grant->get()->mission : "";
  }

  policy::Operation list(const std::string& mission, const std::string& path = ".") {
    return policy::Operation{.mission = mission, .action = "files.list", .args = {{"path", path}}};
  }
};

TEST_F(RequestTest, AFailedActionPostsOneResultWithItsSentence) {
  connect("u-req-fail");
  state().session_mission->set("s-1");
  cancel(state());

  // The session it arrived under is no longer bound; the result still goes out under it.
  bridge::traiter_requete(app_, state(), list("m-gone"), "s-1", "r-1");

  const auto items = received("result");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["problems"], json::array());
  EXPECT_EQ(
      items[0]["text"],
      R"({"requestId":"r-1","result":{"error":"Desktop désactivé","ok":false},"sessionId":"s-1"})");
}

TEST_F(RequestTest, ASucceededActionPostsItsValueUnchanged) {
  connect("u-req-ok");
  const std::string mission = make_grant();

  bridge::traiter_requete(app_, state(), list(mission), "s-1", "r-1");

  const auto items = received("result");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["problems"], json::array());
  const json& body = items[0]["body"];
  EXPECT_EQ(body["requestId"], "r-1");
  EXPECT_EQ(body["sessionId"], "s-1");
  EXPECT_EQ(body["result"]["ok"], true);
  EXPECT_FALSE(body["result"].contains("error"));
  EXPECT_NE(body["result"]["data"].dump().find("notes.txt"), std::string::npos) << body.dump();
}

TEST_F(RequestTest, ARequestWithoutActionPostsWhatTheDispatcherAnswers) {
  connect("u-req-empty");
  const std::string mission = make_grant();
  const policy::Operation op{.mission = mission, .action = "", .args = nullptr};
  const auto expected = execute_inner(app_, state(), op);
  ASSERT_FALSE(expected);

  bridge::traiter_requete(app_, state(), op, "s-1", "r-empty");

  const auto items = received("result");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["body"]["result"], json({{"error", expected.error()}, {"ok", false}}));
}

TEST_F(RequestTest, RequestThreadsRunBesideEachOtherAndEachPostsItsResult) {
  connect("u-req-threads");
  const std::string mission = make_grant();
  std::filesystem::create_directories(projet_ / "sous");

  bridge::start_request_thread(app_, state(), list(mission), "s-1", "r-a");
  bridge::start_request_thread(app_, state(), list(mission, "sous"), "s-1", "r-b");

  auto items = wait_for("result", 2);
  ASSERT_EQ(items.size(), 2u);
  std::ranges::sort(items, {}, [](const json& item) { return item["body"]["requestId"]; });
  EXPECT_EQ(items[0]["body"]["requestId"], "r-a");
  EXPECT_EQ(items[1]["body"]["requestId"], "r-b");
  for (const json& item : items) {
    EXPECT_EQ(item["problems"], json::array());
    EXPECT_EQ(item["body"]["sessionId"], "s-1");
    EXPECT_EQ(item["body"]["result"]["ok"], true) << item["text"];
  }
  EXPECT_NE(items[0]["text"].get<std::string>().find("notes.txt"), std::string::npos);
  EXPECT_EQ(items[1]["text"].get<std::string>().find("notes.txt"), std::string::npos);
}

}  // namespace
