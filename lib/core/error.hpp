#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmor {

// The text a caller must see; errors cross module borders as values.
struct Error {
  std::string text;

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }

}  // namespace velmor
