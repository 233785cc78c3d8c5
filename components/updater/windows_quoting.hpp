#pragma once

#include <string>
#include <string_view>

namespace velmor::updater {

// Both quotings first repair ill-formed UTF-8 (utf8::repair_maximal_subparts).
// Windows command-line quoting of one argument (NSIS arguments, the package path).
std::string quote_rule_a(std::string_view arg);
// Quoting of one argument inside the LAUNCHAPPARGS property of a package.
std::string quote_rule_b(std::string_view arg);

}  // namespace velmor::updater
