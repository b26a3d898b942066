#pragma once

// Semantic versions 2.0: reading the text form and ordering by precedence.

#include <compare>
#include <expected>
#include <string>
#include <string_view>

#include "config/config.h"

namespace updater::semver {

// "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+build.5": three numbers without leading zeros, then an
// optional pre-release and an optional build part. No "v" prefix, no white space, and at most 256
// characters in all.
std::expected<config::SemVer, std::string> parse(std::string_view text);

// Precedence: major, minor and patch as numbers; a pre-release comes before its release; then the
// pre-release identifiers one by one (numeric ones as numbers and before alphanumeric ones, the
// others in ASCII order, a shorter list first when all else is equal). The build part is ignored.
std::strong_ordering compare(const config::SemVer& a, const config::SemVer& b);

}  // namespace updater::semver
