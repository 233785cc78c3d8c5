#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/permissions/model.hpp"
#include "lib/glob/glob.hpp"
#include "lib/urlpattern/urlpattern.hpp"

namespace velmor::permissions {

// "plugin:<component>|<command>", or the bare name of an application command.
using CommandKey = std::string;

enum class OriginKind { local, remote };

// One grant of a command: which pages (by origin) in which windows (by label).
struct OriginRule {
  OriginKind origin = OriginKind::local;
  // Present for a remote origin only. Shared by reference count, so that a rule
  // copied for a page call shares the compiled pattern.
  std::shared_ptr<const urlpattern::UrlPattern> url_pattern;
  std::vector<glob::Glob> window_patterns;
  std::vector<glob::Glob> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

using AccessPolicy = ByteOrderedMap<std::vector<OriginRule>>;

}  // namespace velmor::permissions
