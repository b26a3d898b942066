#pragma once

// The IDE's HTTP API: endpoint paths, the auth cookie in its header and jar forms, how the
// session and capability answers are judged, and one call per endpoint on `State.client`.
// Every call has a total time-out of 5 s and is never retried; no lock of `State` is held while
// one is in flight, and nothing about a failure is logged.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "link/messages.h"
#include "platform/json.h"
#include "policy/state.h"

namespace ide_api {

inline constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(5);

inline constexpr std::string_view kSessionPath = "/api/auth/session";
inline constexpr std::string_view kCapabilitiesPath = "/api/code-agent/desktop-capabilities";
inline constexpr std::string_view kControlPath = "/api/code-agent/desktop-control";
inline constexpr std::string_view kResultPath = "/api/code-agent/desktop-result";
inline constexpr std::string_view kCancelPath = "/api/code-agent/cancel";
inline constexpr std::string_view kIdePagePath = "/ide";

inline constexpr std::string_view kAuthCookie = "vellora_auth";
inline constexpr std::string_view kProtocol = "zelto-desktop-v1";
inline constexpr std::string_view kCookieExpiry =
    "vellora_auth=; Path=/; Secure; HttpOnly; Max-Age=0";

// The IDE page: the web view's cookies are read for it and the jar's copy is kept for it.
std::string ide_page_url(const State& state);

// "vellora_auth=" and the value, or none when the value holds a byte that cannot travel in a
// header; such a value is never sent.
std::optional<std::string> cookie_header(std::string_view value);
// The client's copy of a validated session's cookie, as stored in the jar.
std::string cookie_jar_form(std::string_view value);

// Puts the client's copy into `State.cookies` for the IDE page, or takes it out again.
std::expected<void, std::string> store_auth_cookie(const State& state, std::string_view value);
std::expected<void, std::string> expire_auth_cookie(const State& state);

// A session answer that a new cookie may be accepted with.
struct SessionAnswer {
  std::string user_id;  // 1 to 128 bytes
  std::string email;    // "" when absent or not a string; whole, not cut
};

// Accepted only from a 2xx JSON answer whose "userId" is a string of 1 to 128 bytes and whose
// "authenticated" is true.
std::optional<SessionAnswer> accepted_session(const std::expected<json, std::string>& answer);

// The periodic re-check: a 2xx JSON answer is valid exactly when "authenticated" is true, and
// invalid otherwise; a failed request says nothing either way.
enum class SessionCheck { valid, invalid, unknown };
SessionCheck session_check(const std::expected<json, std::string>& answer);

// Only a 2xx JSON answer with "enabled" true and "protocol" "zelto-desktop-v1" exactly.
bool capabilities_accepted(const std::expected<json, std::string>& answer);

// GET with the explicit Cookie header; refused before sending when the header cannot be built.
std::expected<json, std::string> get_session(const State& state, std::string_view cookie_value);
std::expected<json, std::string> get_capabilities(const State& state,
                                                  std::string_view cookie_value);

// POSTs relying on the jar's copy of the cookie. The answers of presence, result and cancel are
// never read.
void post_presence(const State& state, const RapportPresence& rapport);
std::expected<ReponseControle, std::string> post_heartbeat(const State& state,
                                                           const Battement& battement);
// The same with the heartbeat's body already written.
std::expected<ReponseControle, std::string> post_heartbeat(const State& state,
                                                           std::string_view body);
void post_result(const State& state, const std::string& request_id, const Resultat& resultat,
                 const std::string& session_id);
void post_cancel(const State& state, const std::string& session_id);

}  // namespace ide_api
