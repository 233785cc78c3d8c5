#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::glob {

// A glob pattern compiled once and matched many times. A pattern always covers
// the whole subject; upper and lower case are distinct; "/" and a leading "."
// are ordinary characters.
//
// Two dialects:
// - label patterns (window and webview labels): "*" any run of characters, the
//   empty run included; "?" exactly one character; "[...]" one character of a
//   set, "[!...]" one character outside it, with ranges such as "a-z". A "]"
//   right after the opening "[" or "[!" is a member, so is a "-" at either end.
//   To match a literal "*", "?" or "[", put it in a set: "[*]".
// - address patterns (the opener's scope): only "*" is special; every other
//   character stands for itself.
class Glob {
 public:
  // Fails with "invalid glob pattern \"<text>\" at position <n>: <reason>", n
  // counting bytes from 0.
  static Result<Glob> compile_label(std::string_view text);
  static Glob compile_address(std::string_view text);

  bool matches(std::string_view subject) const;

  // The pattern as given.
  const std::string& text() const { return text_; }

  friend bool operator==(const Glob& a, const Glob& b) { return a.text_ == b.text_ && a.address_ == b.address_; }

 private:
  enum class Kind : std::uint8_t { literal, any_char, set, star };
  struct Token {
    Kind kind;
    std::uint32_t index;   // literal: offset into literals_; set: index into sets_
    std::uint32_t length;  // literal: byte count
  };
  struct Range {
    char32_t first;
    char32_t last;
  };
  struct Set {
    bool negated;
    std::vector<Range> ranges;
  };

  Glob() = default;

  bool match_one(std::uint32_t token, std::string_view subject, std::size_t& pos) const;

  std::string text_;
  bool address_ = false;
  bool plain_ = true;  // no wildcard at all: a byte comparison decides
  std::string literals_;
  std::vector<Token> tokens_;
  std::vector<Set> sets_;
};

}  // namespace velmor::glob
