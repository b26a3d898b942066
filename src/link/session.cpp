#include "link/session.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "link/configure.h"
#include "link/presence.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/url.h"
#include "policy/availability.h"

namespace ide_session {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxEmailCharacters = 200;

// Only ASCII letters fold: the locale the window shell sets must not change the comparison.
bool ascii_iequal(std::string_view a, std::string_view b) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

// The first auth cookie the web view would send with both Secure and HttpOnly and a value; one
// that misses any of these counts as absent.
std::optional<std::string> auth_cookie(const std::vector<app::Cookie>& cookies) {
  for (const auto& cookie : cookies) {
    if (cookie.name == ide_api::kAuthCookie && cookie.secure && cookie.http_only &&
        !cookie.value.empty()) {
      return cookie.value;
    }
  }
  return std::nullopt;
}

// Whether the web view still holds `value` as its first auth cookie, whatever its attributes:
// the cookie may have changed while the IDE was being asked.
bool still_held(app::App& app, const Watcher& watcher, const std::string& value) {
  const auto cookies = app.main_window_cookies(watcher.page_url);
  if (!cookies || !*cookies) return false;
  for (const auto& cookie : **cookies) {
    if (cookie.name == ide_api::kAuthCookie) return cookie.value == value;
  }
  return false;
}

// The account's saved schedule, or none when it cannot be read or is refused.
std::optional<availability::Availability> saved_availability(app::App& app,
                                                             const std::string& user_id) {
  const auto file = bridge::preferences_file(app, user_id);
  if (!file) return std::nullopt;
  const auto bytes = files::read_all(*file);
  if (!bytes) return std::nullopt;
  auto schedule = availability::Availability::deserialize(std::string_view(*bytes));
  if (!schedule || !schedule->validate()) return std::nullopt;
  return std::move(*schedule);
}

// Any check that fails gives up without a change; the next pass tries again from the start.
void try_accept(app::App& app, State& state, Watcher& watcher, const std::string& value) {
  if (!ide_api::cookie_header(value)) return;
  const auto answer = ide_api::get_session(state, value);
  const auto session = ide_api::accepted_session(answer);
  if (!session) return;
  if (!ide_api::capabilities_accepted(ide_api::get_capabilities(state, value))) return;
  if (!still_held(app, watcher, value)) return;
  // A session whose cookie the client cannot carry would stay connected with every request
  // refused.
  if (!ide_api::store_auth_cookie(state, value)) return;

  const auto email = lenient::string(*answer, "email");
  {
    // Together, in the documented order, so that no journal's owner is judged on one account's
    // id with another account's flag.
    auto user = state.user_id->lock();
    auto historique = state.compte_historique->lock();
    *user = session->user_id;
    *historique = email && ascii_iequal(*email, config::builtin_account_email());
  }
  state.email->set(std::string(text::first_scalars(session->email, kMaxEmailCharacters)));
  if (auto schedule = saved_availability(app, session->user_id)) {
    state.availability->set(std::move(*schedule));
  }
  bridge::reprendre_autorisations(app, state);

  watcher.session = value;
  watcher.checked = Clock::now();
  // The account's data is in place before the other threads see a connected link.
  state.connecte->set(true);
  state.bridge_actif->set(true);
  presence(state);
}

void end_session(State& state, Watcher& watcher) {
  if (!watcher.session) return;
  disconnect(state);
  watcher.session.reset();
}

}  // namespace

std::optional<Watcher> Watcher::create(const State& state, std::chrono::milliseconds recheck) {
  const auto page = url::parse(ide_api::ide_page_url(state));
  if (!page) return std::nullopt;
  return Watcher{
      .page_url = page->href(),
      .session = std::nullopt,
      .checked = Clock::now(),
      .recheck = recheck,
  };
}

bool watch_once(app::App& app, State& state, Watcher& watcher) {
  const auto cookies = app.main_window_cookies(watcher.page_url);
  if (!cookies) {
    end_session(state, watcher);
    return true;
  }
  if (!*cookies) return false;

  const auto value = auth_cookie(**cookies);
  if (!value) {
    end_session(state, watcher);
    return true;
  }
  if (watcher.session && *watcher.session != *value) {
    // The new value is examined at the next pass.
    end_session(state, watcher);
    return true;
  }
  if (watcher.session) {
    const auto now = Clock::now();
    if (now - watcher.checked < watcher.recheck) return true;
    watcher.checked = now;
    if (session_valide(state, *value) == ide_api::SessionCheck::invalid) {
      end_session(state, watcher);
    }
    return true;
  }
  try_accept(app, state, watcher, *value);
  return true;
}

void surveiller(app::App& app, State state, std::chrono::milliseconds pass,
                std::chrono::milliseconds recheck) {
  auto watcher = Watcher::create(state, recheck);
  if (!watcher) return;
  do {
    std::this_thread::sleep_for(pass);
  } while (watch_once(app, state, *watcher));
}

void start(app::App& app, State state) {
  std::thread([&app, state = std::move(state)]() mutable {
    surveiller(app, std::move(state));
  }).detach();
}

ide_api::SessionCheck session_valide(State& state, std::string_view cookie_value) {
  if (!ide_api::cookie_header(cookie_value)) return ide_api::SessionCheck::unknown;
  return ide_api::session_check(ide_api::get_session(state, cookie_value));
}

void disconnect(State& state) {
  state.grant_request->set(std::nullopt);
  state.connecte->set(false);
  state.bridge_actif->set(false);
  // `cancel` stops the mission here before it tells the IDE, with the cookie still in the jar.
  cancel(state);
  state.dossier->set(std::nullopt);
  static_cast<void>(ide_api::expire_auth_cookie(state));
}

}  // namespace ide_session
