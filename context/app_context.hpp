#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_settings.hpp"
#include "context/built_in_assets.hpp"
#include "context/package_details.hpp"
#include "context/permissions/access_control.hpp"
#include "context/rgba_image.hpp"

namespace velmor::context {

// Everything the application settles before it runs, built once at start.
struct AppContext {
  AppSettings settings;
  PackageDetails package;
  std::optional<std::vector<std::uint8_t>> reserved_buffer;
  std::optional<RgbaImage> default_window_icon;
  // Manifests, allowed and denied commands, scopes, scope caches and the
  // app-manifest flag: one unit that the framework keeps behind its lock.
  permissions::AccessControl access_control;
  std::unique_ptr<const BuiltInAssets> assets;
  std::optional<std::vector<std::string>> page_api_scripts;
};

// The literals that construction parses; tests hand in rejected ones.
struct ContextLiterals {
  std::string_view version_text;
  const permissions::PolicyLiterals* policy;
};
const ContextLiterals& shipped_context_literals();

// The failure text of a rejected literal: the parser's own description after a
// fixed phrase.
std::string required_result_failure(std::string_view parser_error);

// Builds the context from constants. A rejected literal panics, reporting
// `where` (the construction call in shell_main); everything built up to then is
// released once, innermost first.
AppContext build_app_context(BuiltInAssets assets, const ContextLiterals& literals = shipped_context_literals(),
                             std::source_location where = std::source_location::current());

}  // namespace velmor::context
