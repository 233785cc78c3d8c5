#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::updater {

// Request or response headers in the order given; names compare without case.
using Headers = std::vector<std::pair<std::string, std::string>>;

bool header_names_equal(std::string_view a, std::string_view b);

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// Both update requests carry the caller's headers plus an Accept header of
// their own kind, unless the caller already set one in any letter case.
Headers with_default_accept(Headers headers, std::string_view accept);

inline constexpr std::string_view manifest_accept = "application/json";
inline constexpr std::string_view installer_accept = "application/octet-stream";

}  // namespace velmor::updater
