#include "link/ide_api.h"

#include <gtest/gtest.h>

#include <string>

#include "link/messages.h"
#include "link/simulator_fixture.h"

namespace {

class IdeApiTest : public SimulatorTest {};

TEST_F(IdeApiTest, SessionAndCapabilityChecksSendTheCookieHeader) {
  const std::string value = session_value("u-checks");

  const auto session = ide_api::accepted_session(ide_api::get_session(state(), value));
  const bool capable = ide_api::capabilities_accepted(ide_api::get_capabilities(state(), value));

  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "u-checks");
  EXPECT_TRUE(capable);
  EXPECT_EQ(ide_api::session_check(ide_api::get_session(state(), value)),
            ide_api::SessionCheck::valid);
  for (const auto* endpoint : {"session", "capabilities"}) {
    const auto items = received(endpoint);
    ASSERT_FALSE(items.empty()) << endpoint;
    EXPECT_EQ(items[0]["cookieHeader"], "vellora_auth=" + value) << endpoint;
  }
}

TEST_F(IdeApiTest, RecheckOfARevokedSessionIsInvalidAndOfAFailedOneUnknown) {
  const std::string value = session_value("u-recheck");
  control_post("/sessions/revoke", {{"value", value}});
  EXPECT_EQ(ide_api::session_check(ide_api::get_session(state(), value)),
            ide_api::SessionCheck::invalid);

  for (const auto* kind : {"status", "redirect", "notJson", "drop"}) {
    fault({{"endpoint", "session"}, {"kind", kind}});
    EXPECT_EQ(ide_api::session_check(ide_api::get_session(state(), value)),
              ide_api::SessionCheck::unknown)
        << kind;
  }
}

TEST_F(IdeApiTest, ACookieWithAControlByteNeverReachesTheNetwork) {
  const std::string value = "a\nX-Injected: 1";

  EXPECT_FALSE(ide_api::accepted_session(ide_api::get_session(state(), value)));
  EXPECT_FALSE(ide_api::capabilities_accepted(ide_api::get_capabilities(state(), value)));
  EXPECT_EQ(ide_api::session_check(ide_api::get_session(state(), value)),
            ide_api::SessionCheck::unknown);

  EXPECT_TRUE(received("session").empty());
  EXPECT_TRUE(received("capabilities").empty());
}

TEST_F(IdeApiTest, HeartbeatPassesTheSimulatorsChecksAndReadsTheCommand) {
  const std::string value = session_value("u-heartbeat");
  ASSERT_TRUE(ide_api::store_auth_cookie(state(), value));
  control_post("/commands", {{"userId", "u-heartbeat"}, {"action", "stop"}, {"id", "c-1"}});
  const auto battement =
      Battement::from_state(state(), {}, {.ack_id = "c-0", .error = "Sélection annulée"}, {}, {});

  const auto answer = ide_api::post_heartbeat(state(), battement);

  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(answer->command);
  const auto command = CommandeConfiguration::read(*answer->command);
  EXPECT_EQ(command.id, "c-1");
  EXPECT_EQ(command.action, CommandeConfiguration::Action::stop);
  const auto items = received("control");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["cookieHeader"], "vellora_auth=" + value);
  EXPECT_EQ(items[0]["problems"], json::array());
  EXPECT_EQ(items[0]["body"]["error"], "Sélection annulée");
}

TEST_F(IdeApiTest, HeartbeatFailsOnARedirectAndWithoutACookie) {
  const auto battement = Battement::from_state(state(), {}, {}, {}, {});
  EXPECT_FALSE(ide_api::post_heartbeat(state(), battement));

  ASSERT_TRUE(ide_api::store_auth_cookie(state(), session_value("u-redirect")));
  fault({{"endpoint", "control"}, {"kind", "redirect"}});
  EXPECT_FALSE(ide_api::post_heartbeat(state(), battement));
  EXPECT_TRUE(ide_api::post_heartbeat(state(), battement));

  ASSERT_TRUE(ide_api::expire_auth_cookie(state()));
  EXPECT_FALSE(ide_api::post_heartbeat(state(), battement));
  const auto items = received("control");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_TRUE(items[3]["cookieHeader"].is_null());
}

TEST_F(IdeApiTest, AHeartbeatAnswerNestedTooDeepIsRefusedBeforeAnythingCopiesIt) {
  ASSERT_TRUE(ide_api::store_auth_cookie(state(), session_value("u-deep")));
  // 30 kB of arguments 15000 levels deep; sent as raw text, since no JSON writer should have to
  // write it.
  const std::string args = std::string(15000, '[') + std::string(15000, ']');
  fault({{"endpoint", "control"},
         {"kind", "notJson"},
         {"text", R"({"command":{"id":"c-deep","action":"folder","args":)" + args + "}}"}});
  const auto battement = Battement::from_state(state(), {}, {}, {}, {});

  const auto answer = ide_api::post_heartbeat(state(), battement);

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "answer is not JSON: JSON trop imbriqué : plus de 256 niveaux de tableaux et d'objets");
  EXPECT_TRUE(ide_api::post_heartbeat(state(), battement));
}

TEST_F(IdeApiTest, ResultPostCarriesTheSortedBody) {
  ASSERT_TRUE(ide_api::store_auth_cookie(state(), session_value("u-result")));

  ide_api::post_result(state(), "r-1", Resultat{json{{"b", 1}, {"a", 2}}}, "s-1");

  const auto items = received("result");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["text"],
            R"({"requestId":"r-1","result":{"data":{"a":2,"b":1},"ok":true},"sessionId":"s-1"})");
  EXPECT_EQ(items[0]["problems"], json::array());
}

}  // namespace
