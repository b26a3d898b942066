#pragma once

// Windows opened for a mission: watching for the window of a document the agent opened, so that
// it can be approved for window automation, and approving the windows a grant request names.
// This build has no window inventory: documents are opened but never observed, and a request
// that names windows cannot be approved.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace window_grant {

// The one message of every window-inventory and window-automation step.
inline constexpr std::string_view INVENTAIRE_INDISPONIBLE =
    "Inventaire des fenêtres indisponible sur Linux. Les missions fichiers seules ne nécessitent "
    "pas cet inventaire.";

// A window inventory {"windows": [window records]}, or why none can be taken.
using Inventory = std::function<std::expected<json, std::string>()>;

// The inventory of this build: it would ask the office program {"op": "windows"}, which does not
// exist here, so it always fails with INVENTAIRE_INDISPONIBLE.
std::expected<json, std::string> take_inventory();

// What opening one document takes: an inventory, and the launch, which judges the operation
// again on the live grant and launches while still holding the grant lock.
struct Steps {
  Inventory inventory;
  std::function<std::expected<void, std::string>()> authorize_and_launch;
  std::chrono::milliseconds pause{700};  // between two looks for the new window
};

// Opens the document and, when an inventory is available, watches up to 30 times for its
// window. Nothing when the document was opened but its window not found; the window record when
// it was; the launch's error otherwise (the document is then not opened).
std::expected<std::optional<json>, std::string> open_observed(const std::filesystem::path& path,
                                                              const Steps& steps);

// The windows of a grant request approved for the mission, by process id. An empty list needs no
// inventory and approves nothing; any other list needs one, which this build cannot take, and
// fails with INVENTAIRE_INDISPONIBLE.
std::expected<std::map<std::uint32_t, json>, std::string> approved(std::vector<json> windows);

}  // namespace window_grant
