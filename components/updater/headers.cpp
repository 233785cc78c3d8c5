#include "components/updater/headers.hpp"

#include <algorithm>

namespace velmor::updater {

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool header_names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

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
