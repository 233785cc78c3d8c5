#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::urlpattern {

// The subset of ECMAScript regular expressions that URL patterns produce and
// that pattern authors commonly write: literals, escapes (\d \w \s and their
// negations, \t \n \r \v \f \0 \xHH \uHHHH \u{H...}, escaped syntax
// characters), classes with ranges, ".", alternation, groups ((...), (?:...),
// (?<name>...)), the quantifiers ? * + {n} {n,} {n,m} (greedy or lazy) and the
// anchors ^ $. Look-around, back-references, word boundaries, property escapes
// and class set operations are refused when compiling.
//
// Compiled once into a Thompson automaton; matching simulates it, so the time
// is linear in the input for a given expression, and nothing recurses on the
// input.
class Regex {
 public:
  static Result<Regex> compile(std::string_view source);

  // True when the expression matches the whole input (as a pattern wrapped in
  // "^(?:" ... ")$" would in ECMAScript).
  bool full_match(std::string_view input) const;

  struct Program;

 private:
  std::shared_ptr<const Program> program_;
};

}  // namespace velmor::urlpattern
