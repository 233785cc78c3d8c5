#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::updater {

// "invalid type: integer `5`, expected a string for `version`"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace velmor::updater
