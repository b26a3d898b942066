#include "platform/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/process.h"
#include "support/ide_simulator.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

class HttpTest : public IdeSimulatorSuite {
 protected:
  void SetUp() override {
    IdeSimulatorSuite::SetUp();
    if (HasFatalFailure()) return;
    auto jar = http::CookieJar::create();
    ASSERT_TRUE(jar) << jar.error();
    jar_ = *jar;
    auto client = http::Client::build(jar_, simulator_->ca());
    ASSERT_TRUE(client) << client.error();
    client_ = *client;
  }

  // The Cookie header of a new session, "vellora_auth=<value>".
  std::string session_cookie(const std::string& user) {
    return control_post("/sessions", {{"userId", user}})["cookie"].get<std::string>();
  }
  std::shared_ptr<http::CookieJar> jar_;
  std::shared_ptr<http::Client> client_;
};

constexpr auto kSessionPath = "/api/auth/session";
constexpr auto kResultPath = "/api/code-agent/desktop-result";
constexpr auto kPresencePath = "/api/code-agent/desktop-capabilities";

TEST(CookieHeaderValue, RefusesControlBytesButTab) {
  EXPECT_TRUE(http::cookie_header_value_ok("vellora_auth=abc-123_XYZ"));
  EXPECT_TRUE(http::cookie_header_value_ok("vellora_auth=a\tb"));
  EXPECT_TRUE(http::cookie_header_value_ok("vellora_auth=\xc3\xa9"));
  EXPECT_TRUE(http::cookie_header_value_ok(""));
  EXPECT_FALSE(http::cookie_header_value_ok("vellora_auth=a\nb"));
  EXPECT_FALSE(http::cookie_header_value_ok("vellora_auth=a\rb"));
  EXPECT_FALSE(http::cookie_header_value_ok(std::string("vellora_auth=a\0b", 16)));
  EXPECT_FALSE(http::cookie_header_value_ok("vellora_auth=a\x1f"));
  EXPECT_FALSE(http::cookie_header_value_ok("vellora_auth=a\x7f"));
}

TEST(ClientBuild, UnreadableExtraCaFails) {
  auto jar = http::CookieJar::create();
  ASSERT_TRUE(jar) << jar.error();
  const TempDir dir;
  const auto client = http::Client::build(*jar, dir / "missing.pem");
  ASSERT_FALSE(client);
  EXPECT_THAT(client.error(), HasSubstr("missing.pem"));
}

TEST(CookieJar, StoresForTheUrlLikeAnAnswerWould) {
  auto jar = http::CookieJar::create();
  ASSERT_TRUE(jar) << jar.error();
  const auto names = [&](const std::string& where) {
    const auto cookies = (*jar)->cookies_for(where);
    std::vector<std::string> found;
    for (const auto& cookie : cookies.value())
      found.push_back(cookie.name);
    return found;
  };
  ASSERT_TRUE((*jar)->store("https://ide.example.com/ide", "host=1; Path=/; Secure"));
  ASSERT_TRUE((*jar)->store("https://ide.example.com/ide", "wide=2; Domain=example.com"));
  ASSERT_TRUE((*jar)->store("https://ide.example.com/a/b", "deep=3"));

  EXPECT_THAT(names("https://ide.example.com/ide"), UnorderedElementsAre("host", "wide"));
  EXPECT_THAT(names("https://ide.example.com/a/c"), UnorderedElementsAre("host", "wide", "deep"));
  EXPECT_THAT(names("https://sub.ide.example.com/"), UnorderedElementsAre("wide"));
  EXPECT_THAT(names("http://ide.example.com/"), UnorderedElementsAre("wide"));
  EXPECT_THAT(names("https://example.org/"), IsEmpty());
}

TEST(CookieJar, RefusesWhatItCannotKeep) {
  auto jar = http::CookieJar::create();
  ASSERT_TRUE(jar) << jar.error();
  for (const std::string cookie :
       {"no-pair", "=value", "a=b; Domain=other.com", "a=b\tc", "a=b\r\nX: y", "a=b\x7f"}) {
    EXPECT_FALSE((*jar)->store("https://ide.example.com/ide", cookie)) << cookie;
  }
  EXPECT_FALSE((*jar)->store("not a url", "a=b"));
  EXPECT_THAT((*jar)->cookies_for("https://ide.example.com/ide").value(), IsEmpty());
}

TEST_F(HttpTest, GetSendsTheExplicitCookieHeaderAlone) {
  const std::string cookie = session_cookie("user-get");
  ASSERT_TRUE(jar_->store(url("/ide"), "vellora_auth=other; Path=/; Secure; HttpOnly"));

  const auto answer = client_->get(url(kSessionPath), cookie);

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->value("authenticated", false), true);
  EXPECT_EQ(answer->value("userId", ""), "user-get");
  const auto items = received("session");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["cookieHeader"], cookie);
}

TEST_F(HttpTest, ControlCharacterInCookieNeverReachesTheNetwork) {
  const auto answer = client_->get(url(kSessionPath), "vellora_auth=a\nX-Injected: 1");

  EXPECT_FALSE(answer);
  EXPECT_TRUE(received("session").empty());
}

TEST_F(HttpTest, PostCarriesTheJarCookieAndASortedCompactBody) {
  const std::string cookie = session_cookie("user-post");
  const std::string value = cookie.substr(std::string("vellora_auth=").size());
  ASSERT_TRUE(jar_->store(url("/ide"), "vellora_auth=" + value + "; Path=/; Secure; HttpOnly"));
  json body;
  body["sessionId"] = "s-1";
  body["result"]["ok"] = true;
  body["result"]["data"] = {{"zeta", 1}, {"Alpha", 2}, {"alpha", {{"b", 1}, {"a", 2}}}};
  body["requestId"] = "r-1";

  const auto answer = client_->post(url(kResultPath), body);

  ASSERT_TRUE(answer) << answer.error();
  const auto items = received("result");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["cookieHeader"], cookie);
  EXPECT_THAT(items[0]["contentType"].get<std::string>(), StartsWith("application/json"));
  EXPECT_EQ(items[0]["text"],
            R"({"requestId":"r-1","result":{"data":{"Alpha":2,"alpha":{"a":2,"b":1},"zeta":1},)"
            R"("ok":true},"sessionId":"s-1"})");
  EXPECT_EQ(items[0]["problems"], json::array());
}

TEST_F(HttpTest, JarHoldsTheCookieForItsHostAndExpiryRemovesIt) {
  ASSERT_TRUE(jar_->store(url("/ide"), "vellora_auth=abc; Path=/; Secure; HttpOnly"));

  const auto held = jar_->cookies_for(url(kPresencePath));
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].name, "vellora_auth");
  EXPECT_EQ((*held)[0].value, "abc");
  EXPECT_EQ((*held)[0].path, "/");
  EXPECT_TRUE((*held)[0].secure);
  EXPECT_TRUE((*held)[0].http_only);
  const auto elsewhere = jar_->cookies_for("https://example.com/ide");
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  EXPECT_TRUE(elsewhere->empty());

  ASSERT_TRUE(jar_->store(url("/ide"), "vellora_auth=; Path=/; Secure; HttpOnly; Max-Age=0"));

  const auto after = jar_->cookies_for(url("/ide"));
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->empty());
  const auto answer = client_->post(
      url(kPresencePath), {{"connectionId", "c"}, {"folderLabel", ""}, {"missionActive", false}});
  EXPECT_FALSE(answer);
  const auto items = received("presence");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0]["cookieHeader"].is_null());
}

TEST_F(HttpTest, CookieAnAnswerSetsLandsInTheJarAndTheExpiryFormRemovesIt) {
  const auto signed_in =
      client_->send({.url = url("/ide/connexion"), .json_body = "email=jar@example.com"});
  ASSERT_TRUE(signed_in) << signed_in.error();
  ASSERT_EQ(signed_in->status, 303);
  const auto held = jar_->cookies_for(url("/ide"));
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ((*held)[0].name, "vellora_auth");
  EXPECT_TRUE((*held)[0].secure);
  EXPECT_TRUE((*held)[0].http_only);

  ASSERT_TRUE(jar_->store(url("/ide"), "vellora_auth=; Path=/; Secure; HttpOnly; Max-Age=0"));

  const auto after = jar_->cookies_for(url("/ide"));
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->empty());
}

TEST_F(HttpTest, AnswerToAnExplicitCookieRequestAlsoReachesTheJar) {
  const auto signed_in =
      client_->send({.url = url("/ide/connexion"), .json_body = "email=jar@example.com"});
  ASSERT_TRUE(signed_in) << signed_in.error();
  const auto held = jar_->cookies_for(url("/ide"));
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->size(), 1u);

  const auto signed_out = client_->send({.url = url("/ide/deconnexion"),
                                         .cookie = "vellora_auth=" + (*held)[0].value,
                                         .json_body = ""});

  ASSERT_TRUE(signed_out) << signed_out.error();
  ASSERT_EQ(signed_out->status, 303);
  const auto after = jar_->cookies_for(url("/ide"));
  ASSERT_TRUE(after) << after.error();
  EXPECT_TRUE(after->empty());
}

TEST_F(HttpTest, RedirectIsAFailureAndIsNotFollowed) {
  fault({{"endpoint", "session"}, {"kind", "redirect"}, {"count", 2}});

  const auto answer = client_->get(url(kSessionPath));
  const auto raw = client_->send({.url = url(kSessionPath)});

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "HTTP status 302");
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(raw->status, 302);
}

TEST_F(HttpTest, ServerErrorFails) {
  fault({{"endpoint", "session"}, {"kind", "status"}, {"status", 500}});

  const auto answer = client_->get(url(kSessionPath));

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "HTTP status 500");
}

TEST_F(HttpTest, BodyThatIsNotJsonFails) {
  fault({{"endpoint", "session"}, {"kind", "notJson"}});

  const auto answer = client_->get(url(kSessionPath));

  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("answer is not JSON"));
}

TEST_F(HttpTest, AnswersBeyondTheBoundStopTheTransfer) {
  struct Case {
    const char* name;
    json fault;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly the bound", {{"kind", "large"}, {"size", http::kMaxAnswerBytes}}, true},
      {"one byte more", {{"kind", "large"}, {"size", http::kMaxAnswerBytes + 1}}, false},
      {"50 MB", {{"kind", "large"}, {"size", 50'000'000}}, false},
      {"never ending, without a length", {{"kind", "endless"}}, false},
  };
  for (const auto& c : cases) {
    json fault_request = c.fault;
    fault_request["endpoint"] = "session";
    fault(fault_request);

    // A time-out longer than the IDE's own, so that only the bound can end the endless answer.
    const auto answer = client_->get(url(kSessionPath), std::nullopt, 10s);

    if (c.accepted) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_TRUE(answer->contains("pad")) << c.name;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), http::kAnswerTooLarge) << c.name;
    }
  }
}

TEST_F(HttpTest, AnswerLaterThanTheTimeoutFails) {
  fault({{"endpoint", "session"}, {"kind", "delay"}, {"delayMs", 3000}});

  const auto answer = client_->get(url(kSessionPath), std::nullopt, 1s);

  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("timed out"));
}

TEST_F(HttpTest, DroppedConnectionFailsWithoutRetry) {
  fault({{"endpoint", "session"}, {"kind", "drop"}});

  const auto answer = client_->get(url(kSessionPath));

  EXPECT_FALSE(answer);
  EXPECT_EQ(received("session").size(), 1u);
}

TEST_F(HttpTest, UntrustedCertificateFails) {
  auto client = http::Client::build(jar_);
  ASSERT_TRUE(client) << client.error();

  const auto answer = (*client)->get(url(kSessionPath));

  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("certificate"));
  EXPECT_TRUE(received("session").empty());
}

// The number of the connection each message came on, in the order received.
std::vector<int> connections_of(const std::vector<json>& items) {
  std::vector<int> numbers;
  for (const auto& item : items)
    numbers.push_back(item["connection"].get<int>());
  return numbers;
}

TEST_F(HttpTest, RequestsOfOneThreadKeepTheirConnectionAndCarryNothingOver) {
  const std::string in_jar = session_cookie("user-jar");
  const std::string explicit_cookie = session_cookie("user-header");
  ASSERT_TRUE(jar_->store(url("/ide"), in_jar + "; Path=/; Secure; HttpOnly"));
  const json presence = {{"connectionId", "c"}, {"folderLabel", ""}, {"missionActive", false}};

  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(client_->post(url(kPresencePath), presence));
    ASSERT_TRUE(client_->get(url(kSessionPath)));
    ASSERT_TRUE(client_->get(url(kSessionPath), explicit_cookie));
  }
  // An answer that sets a cookie on a request with a header of its own: the next such request
  // still sends its header alone.
  ASSERT_TRUE(client_->send(
      {.url = url("/ide/connexion"), .cookie = "other=1", .json_body = "email=kept@example.com"}));
  ASSERT_TRUE(client_->get(url(kSessionPath), explicit_cookie));

  const auto posted = received("presence");
  const auto checked = received("session");
  ASSERT_EQ(posted.size(), 3u);
  ASSERT_EQ(checked.size(), 7u);
  std::vector<int> used = connections_of(posted);
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const bool from_jar = i % 2 == 0 && i < 6;
    EXPECT_EQ(checked[i]["method"], "GET") << i;
    EXPECT_EQ(checked[i]["cookieHeader"], from_jar ? in_jar : explicit_cookie) << i;
    used.push_back(checked[i]["connection"].get<int>());
  }
  for (const auto& item : posted)
    EXPECT_EQ(item["cookieHeader"], in_jar);
  EXPECT_THAT(used, ::testing::Each(used.front()));
}

TEST_F(HttpTest, ClosedOrFailedConnectionIsReplacedAndNothingIsRetried) {
  const auto get = [&] { return client_->get(url(kSessionPath)); };
  ASSERT_TRUE(get());
  fault({{"endpoint", "session"}, {"kind", "close"}});
  ASSERT_TRUE(get());
  ASSERT_TRUE(get());
  fault({{"endpoint", "session"}, {"kind", "drop"}});
  EXPECT_FALSE(get());
  ASSERT_TRUE(get());
  ASSERT_TRUE(get());

  const auto items = received("session");
  ASSERT_EQ(items.size(), 6u) << "the dropped request went out more than once";
  const auto used = connections_of(items);
  EXPECT_EQ(used[1], used[0]);
  EXPECT_NE(used[2], used[1]) << "the connection the server closed was used again";
  EXPECT_EQ(used[3], used[2]);
  EXPECT_NE(used[4], used[3]) << "the connection that failed was used again";
  EXPECT_EQ(used[5], used[4]);
}

TEST(HttpCertificate, ServerThatComesBackWithAnUntrustedCertificateFails) {
  auto first = IdeSimulator::start();
  ASSERT_TRUE(first) << first.error();
  auto jar = http::CookieJar::create();
  ASSERT_TRUE(jar) << jar.error();
  auto client = http::Client::build(*jar, (*first)->ca());
  ASSERT_TRUE(client) << client.error();
  const std::string address = (*first)->base() + kSessionPath;
  ASSERT_TRUE((*client)->get(address));
  const int port = (*first)->port();

  first->reset();
  // The same address, now with a certificate of a CA the client does not trust.
  auto second = IdeSimulator::start(port);
  ASSERT_TRUE(second) << second.error();
  const auto answer = (*client)->get(address);

  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), HasSubstr("certificate"));
}

TEST_F(HttpTest, ConcurrentRequestsFromManyThreadsAllSucceed) {
  const std::string cookie = session_cookie("user-threads");
  ASSERT_TRUE(jar_->store(url("/ide"), cookie + "; Path=/; Secure; HttpOnly"));
  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const auto checked = client_->get(url(kSessionPath), cookie);
        if (!checked) failures[t].push_back(checked.error());
        const auto posted =
            client_->post(url(kPresencePath),
                          {{"connectionId", "c"}, {"folderLabel", ""}, {"missionActive", false}});
        if (!posted) failures[t].push_back(posted.error());
      }
    });
  }
  for (auto& thread : threads)
    thread.join();

  for (const auto& failed : failures)
    EXPECT_THAT(failed, IsEmpty());
  EXPECT_EQ(received("session").size(), static_cast<std::size_t>(kThreads * kRounds));
  const auto presence = received("presence");
  ASSERT_EQ(presence.size(), static_cast<std::size_t>(kThreads * kRounds));
  for (const auto& item : presence)
    EXPECT_EQ(item["cookieHeader"], cookie);
}

}  // namespace
