/*
 * Header lookups for the updater that match names by ASCII comparison without case. find_header
 * returns the first value with a matching name, and with_default_accept adds an Accept header only
 * when none is present.
 */
#include "components/updater/headers.hpp"

#include "lib/core/ascii.hpp"

namespace velmor::updater {

bool header_names_equal(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (header_names_equal(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

Headers with_default_accept(Headers headers, std::string_view accept) {
  if (!find_header(headers, "Accept")) headers.emplace_back("Accept", std::string(accept));
  return headers;
}

}  // namespace velmor::updater
