#pragma once

// Scripts compiled in as text, and the filling of their placeholders;
// framework-internal.

#include <initializer_list>
#include <string>
#include <string_view>

namespace velmor::framework::detail {

struct Placeholder {
  std::string_view name;  // "KEY" stands for "@KEY@"
  std::string_view value;
};

// Replaces every placeholder of `values` in one pass over `text`: a filled-in
// value is never searched again, so a key that holds "@" stays as it is.
// Other "@" signs are left alone.
std::string fill_script(std::string_view text, std::initializer_list<Placeholder> values);

}  // namespace velmor::framework::detail
