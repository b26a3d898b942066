#pragma once

// The one shared state of the application. Every thread works on its own copy; copies share
// every mutable part, each behind its own mutex, and copy the two fixed texts.
//
// Lock order when two parts are held at once: worker before grant, worker before jobs; grant
// before the bound IDE session before the terminal approval; account id before the built-in
// account flag. Nothing else nests, and no lock is held across a network call or a dialog
// (the worker lock excepted, held for one whole worker request).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/guarded.h"
#include "policy/availability.h"
#include "policy/records.h"

namespace job {
class Job;
}
namespace terminal {
class Fond;
}
namespace http {
class Client;
class CookieJar;
}  // namespace http
class Worker;

template <class T>
using Part = std::shared_ptr<Guarded<T>>;

// The pair (grant mission id, bound IDE session id) the user approved « Pour cette mission ».
struct TerminalApproval {
  std::string mission;
  std::string session;
  friend bool operator==(const TerminalApproval&, const TerminalApproval&) = default;
};

struct State {
  Part<std::optional<TerminalApproval>> terminal_pour_mission;
  Part<std::optional<policy::Grant>> grant;
  Part<std::optional<std::filesystem::path>> dossier;
  Part<std::shared_ptr<Worker>> worker;  // null: no worker running
  Part<std::vector<std::shared_ptr<job::Job>>> jobs;
  std::shared_ptr<http::Client> client;
  std::shared_ptr<http::CookieJar> cookies;
  Part<availability::Availability> availability;
  Part<std::optional<GrantRequest>> grant_request;
  Part<std::uint64_t> activite_ms;
  Part<std::optional<std::string>> session_mission;
  std::string base_url;
  Part<bool> connecte;
  std::string connection_id;
  Part<bool> bridge_actif;
  Part<std::string> user_id;
  Part<std::string> email;
  Part<bool> compte_historique;
  Part<std::map<std::string, std::shared_ptr<terminal::Fond>>> fonds;
  Part<std::uint32_t> commandes_pc;

  // Every part at its initial value, a fresh connection id, and the IDE address as base.
  static State create(std::string base_url, std::shared_ptr<http::Client> client = nullptr,
                      std::shared_ptr<http::CookieJar> cookies = nullptr);
};
