#pragma once

// The policy gate every mission action passes, and its companions. `Grant::authorize` and
// `Grant::peut_autoriser_terminal_mission` are declared on `policy::Grant` (records.h) and
// defined in gate.cpp.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "policy/records.h"

namespace policy {

// The gate on the live grant, if any: "Mission arrêtée" without one.
std::expected<void, std::string> authorize_current(const std::optional<Grant>& grant,
                                                   const Operation& op);

// Actions whose worker request gets the Office deadline (180 s).
bool operation_office(std::string_view action);
// Actions whose worker request gets the long deadline (900 s).
bool operation_longue(std::string_view action);

}  // namespace policy
