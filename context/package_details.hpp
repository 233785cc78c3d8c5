/*
 * Declares the package version alias, a record of name, version and package text, and the constant
 * package strings.
 */
#pragma once

#include <string>
#include <string_view>

#include "lib/semver/semver.hpp"

namespace velmor::context {

using PackageVersion = semver::Version;

struct PackageDetails {
  std::string app_name;
  PackageVersion version;
  // These are views, not copies, so they must point at text that outlives the record.
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

inline constexpr std::string_view package_authors = "";
inline constexpr std::string_view package_description = "Velmor AI desktop shell";
inline constexpr std::string_view package_name = "velmor-desktop";

}  // namespace velmor::context
