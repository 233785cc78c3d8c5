/*
 * Copies a script text, replacing each @name@ whose name matches a given placeholder with that
 * placeholder's value. The first match in the list wins, and inserted values are never scanned
 * again.
 */
#include "framework/detail/script_text.hpp"

namespace velmor::framework::detail {

std::string fill_script(std::string_view text, std::initializer_list<Placeholder> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('@', at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    const Placeholder* found = nullptr;
    for (const auto& value : values) {
      const std::string_view rest = text.substr(open + 1);
      if (rest.starts_with(value.name) && rest.substr(value.name.size()).starts_with('@')) {
        found = &value;
        break;
      }
    }
    // An @ that opens no known name is kept, and the search restarts just past it, so in @x@y@ the
    // name y can still match.
    if (!found) {
      out += '@';
      at = open + 1;
      continue;
    }
    out.append(found->value);
    at = open + found->name.size() + 2;
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

}  // namespace velmor::framework::detail
