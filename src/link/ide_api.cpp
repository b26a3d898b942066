#include "link/ide_api.h"

#include <utility>

#include "platform/http.h"

namespace ide_api {

namespace {

constexpr std::size_t kMaxUserIdBytes = 128;

std::string url(const State& state, std::string_view path) {
  return state.base_url + std::string(path);
}

std::expected<json, std::string> get_with_cookie(const State& state, std::string_view path,
                                                 std::string_view cookie_value) {
  if (!state.client) return std::unexpected(std::string("no HTTP client"));
  auto header = cookie_header(cookie_value);
  if (!header) return std::unexpected(std::string("cookie value cannot travel in a header"));
  return state.client->get(url(state, path), std::move(*header), kTimeout);
}

std::expected<json, std::string> post(const State& state, std::string_view path, const json& body) {
  if (!state.client) return std::unexpected(std::string("no HTTP client"));
  return state.client->post(url(state, path), body, kTimeout);
}

}  // namespace

std::string ide_page_url(const State& state) {
  return url(state, kIdePagePath);
}

std::optional<std::string> cookie_header(std::string_view value) {
  std::string header = std::string(kAuthCookie) + "=" + std::string(value);
  if (!http::cookie_header_value_ok(header)) return std::nullopt;
  return header;
}

std::string cookie_jar_form(std::string_view value) {
  return std::string(kAuthCookie) + "=" + std::string(value) + "; Path=/; Secure; HttpOnly";
}

std::expected<void, std::string> store_auth_cookie(const State& state, std::string_view value) {
  if (!state.cookies) return std::unexpected(std::string("no cookie jar"));
  return state.cookies->store(ide_page_url(state), cookie_jar_form(value));
}

std::expected<void, std::string> expire_auth_cookie(const State& state) {
  if (!state.cookies) return std::unexpected(std::string("no cookie jar"));
  return state.cookies->store(ide_page_url(state), kCookieExpiry);
}

std::optional<SessionAnswer> accepted_session(const std::expected<json, std::string>& answer) {
  if (!answer) return std::nullopt;
  auto user_id = lenient::string(*answer, "userId");
  if (!user_id || user_id->empty() || user_id->size() > kMaxUserIdBytes) return std::nullopt;
  if (!lenient::boolean(*answer, "authenticated")) return std::nullopt;
  return SessionAnswer{
      .user_id = std::move(*user_id),
      .email = lenient::string(*answer, "email").value_or(""),
  };
}

SessionCheck session_check(const std::expected<json, std::string>& answer) {
  if (!answer) return SessionCheck::unknown;
  return lenient::boolean(*answer, "authenticated") ? SessionCheck::valid : SessionCheck::invalid;
}

bool capabilities_accepted(const std::expected<json, std::string>& answer) {
  return answer && lenient::boolean(*answer, "enabled") &&
         lenient::string(*answer, "protocol") == kProtocol;
}

std::expected<json, std::string> get_session(const State& state, std::string_view cookie_value) {
  return get_with_cookie(state, kSessionPath, cookie_value);
}

std::expected<json, std::string> get_capabilities(const State& state,
                                                  std::string_view cookie_value) {
  return get_with_cookie(state, kCapabilitiesPath, cookie_value);
}

void post_presence(const State& state, const RapportPresence& rapport) {
  static_cast<void>(post(state, kCapabilitiesPath, rapport.to_json()));
}

std::expected<ReponseControle, std::string> post_heartbeat(const State& state,
                                                           const Battement& battement) {
  return post_heartbeat(state, battement.body());
}

std::expected<ReponseControle, std::string> post_heartbeat(const State& state,
                                                           std::string_view body) {
  if (!state.client) return std::unexpected(std::string("no HTTP client"));
  auto answer = state.client->post_compact(url(state, kControlPath), body, kTimeout);
  if (!answer) return std::unexpected(answer.error());
  return ReponseControle::read(*answer);
}

void post_result(const State& state, const std::string& request_id, const Resultat& resultat,
                 const std::string& session_id) {
  static_cast<void>(post(state, kResultPath, result_body(request_id, resultat, session_id)));
}

void post_cancel(const State& state, const std::string& session_id) {
  static_cast<void>(post(state, kCancelPath, cancel_body(session_id)));
}

}  // namespace ide_api
