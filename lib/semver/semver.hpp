#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::semver {

// Semantic Versioning 2.0.0 (https://semver.org/spec/v2.0.0.html): parsing and
// precedence (section 11).

// One pre-release identifier: numeric identifiers compare as numbers.
using Identifier = std::variant<std::uint64_t, std::string>;

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<Identifier> pre;
  std::string build;  // empty when absent

  friend bool operator==(const Version&, const Version&) = default;
};

// Semantic Versioning 2.0.0; the error text describes what was wrong and where.
Result<Version> parse(std::string_view text);

std::string to_string(const Version& v);

// The release order of the updater: precedence by SemVer, then build metadata
// as the final tie-break, so two versions compare equal only when identical.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace velmor::semver
