#pragma once

// Screening of terminal command texts: whether a command mentions something outside what a
// mission should touch. It never refuses; its label makes the terminal confirmation ask every
// time. The Windows rules run on every system, before the macOS ones. The environment
// (`SystemRoot`, `UserProfile`, `HOME`) is read afresh at each call.

#include <optional>
#include <string>
#include <string_view>

namespace policy {

// The label of the first rule group the command mentions, or none. The command is lower-cased and
// its white space collapsed to single spaces before every test.
std::optional<std::string> mentionne_hors_perimetre(std::string_view command);

// The macOS groups alone, on an already normalised command text.
std::optional<std::string> mentionne_hors_perimetre_unix(std::string_view normalised);

// The variable's value with '/' turned into '\', trailing '\' removed and lower-cased; none when it
// is unset, not valid UTF-8 or empty after that.
std::optional<std::string> variable(const char* name);

}  // namespace policy
