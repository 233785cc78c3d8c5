/*
 * Compiles glob text into a token list and matches subjects against it. Label patterns know `*`,
 * `?`, bracket sets with `!` negation and ranges, and literal UTF-8, and reject malformed text
 * with an error naming a byte offset. Address patterns treat only `*` as special and never fail.
 * Literal bytes sit back to back in one shared string and sets in a side vector, each token
 * pointing into them by index and length. matches walks the tokens left to right, keeping only the
 * latest star as the point to resume from when a later token fails.
 */
#include "lib/glob/glob.hpp"

#include <fmt/format.h>

#include "lib/core/utf8.hpp"

namespace velmor::glob {
namespace {

// Bytes that are not well-formed UTF-8 decode to values above the Unicode range,
// one per byte, so they stay distinct from every real character.
constexpr char32_t invalid_base = 0x110000;

// A decoded value and the bytes it spans; the length is at least one, so every scan advances.
struct Decoded {
  char32_t value;
  std::size_t length;
};

// pos must be below s.size(). A malformed sequence costs one byte and becomes invalid_base plus
// that byte, so a lone 0xC0 gives 0x1100C0.
Decoded decode(std::string_view s, std::size_t pos) {
  const utf8::CodePoint cp = utf8::decode(s, pos);
  if (cp.length == 0) return {invalid_base + static_cast<unsigned char>(s[pos]), 1};
  return {cp.value, cp.length};
}

// Printable ASCII appears as itself in error texts; anything else appears as a code point such as
// U+00E9.
std::string show(char32_t c) {
  if (c < 0x80 && c >= 0x20) return std::string(1, static_cast<char>(c));
  return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
}

}  // namespace

Result<Glob> Glob::compile_label(std::string_view text) {
  Glob g;
  g.text_ = std::string(text);
  // Positions in these errors are byte offsets into text.
  auto error = [&](std::size_t pos, std::string_view reason) {
    return fail(fmt::format("invalid glob pattern \"{}\" at position {}: {}", text, pos, reason));
  };
  // Adjacent literal runs merge into one token: the bytes are appended to literals_ right after
  // the previous run, so growing its length covers them.
  auto add_literal = [&](std::string_view bytes) {
    if (!g.tokens_.empty() && g.tokens_.back().kind == Kind::literal) {
      g.tokens_.back().length += static_cast<std::uint32_t>(bytes.size());
    } else {
      g.tokens_.push_back(
          {Kind::literal, static_cast<std::uint32_t>(g.literals_.size()), static_cast<std::uint32_t>(bytes.size())});
    }
    g.literals_.append(bytes);
  };

  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '*') {
      g.plain_ = false;
      // Consecutive stars collapse into one, so "**" matches as "*" does and leaves a single
      // resume point.
      if (g.tokens_.empty() || g.tokens_.back().kind != Kind::star) g.tokens_.push_back({Kind::star, 0, 0});
      ++pos;
    } else if (c == '?') {
      g.plain_ = false;
      g.tokens_.push_back({Kind::any_char, 0, 0});
      ++pos;
    } else if (c == '[') {
      g.plain_ = false;
      const std::size_t open = pos;
      Set set{false, {}};
      std::size_t p = pos + 1;
      if (p < text.size() && text[p] == '!') {
        set.negated = true;
        ++p;
      }
      const std::size_t first_member = p;
      bool closed = false;
      while (p < text.size()) {
        // A "]" right after "[" or "[!" is a member, not the close, so "[]a]" holds "]" and "a".
        if (text[p] == ']' && p != first_member) {
          closed = true;
          break;
        }
        const Decoded lo = decode(text, p);
        if (lo.value >= invalid_base) return error(p, "invalid UTF-8 sequence");
        p += lo.length;
        // A "-" between two members makes a range; at either end it is a member.
        if (p + 1 < text.size() && text[p] == '-' && text[p + 1] != ']') {
          const std::size_t hi_pos = p + 1;
          const Decoded hi = decode(text, hi_pos);
          if (hi.value >= invalid_base) return error(hi_pos, "invalid UTF-8 sequence");
          if (hi.value < lo.value) {
            // Points at the range's first member: for "[z-a]", hi_pos 3 minus the dash and the
            // one-byte "z" gives 1.
            return error(hi_pos - 1 - lo.length,
                         fmt::format("range {}-{} ends before it starts", show(lo.value), show(hi.value)));
          }
          set.ranges.push_back({lo.value, hi.value});
          p = hi_pos + hi.length;
        } else {
          set.ranges.push_back({lo.value, lo.value});
        }
      }
      if (!closed) return error(open, "unclosed character set");
      g.tokens_.push_back({Kind::set, static_cast<std::uint32_t>(g.sets_.size()), 0});
      g.sets_.push_back(std::move(set));
      // Steps past the closing "]".
      pos = p + 1;
    } else {
      const Decoded d = decode(text, pos);
      if (d.value >= invalid_base) return error(pos, "invalid UTF-8 sequence");
      add_literal(text.substr(pos, d.length));
      pos += d.length;
    }
  }
  return g;
}

Glob Glob::compile_address(std::string_view text) {
  Glob g;
  g.text_ = std::string(text);
  // Address globs have no sets or single-character wildcards, and their star gives up one byte at
  // a time rather than one code point.
  g.address_ = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t star = text.find('*', pos);
    const std::size_t end = star == std::string_view::npos ? text.size() : star;
    if (end > pos) {
      g.tokens_.push_back(
          {Kind::literal, static_cast<std::uint32_t>(g.literals_.size()), static_cast<std::uint32_t>(end - pos)});
      g.literals_.append(text.substr(pos, end - pos));
    }
    if (star == std::string_view::npos) break;
    g.plain_ = false;
    if (g.tokens_.empty() || g.tokens_.back().kind != Kind::star) g.tokens_.push_back({Kind::star, 0, 0});
    pos = star + 1;
  }
  return g;
}

bool Glob::match_one(std::uint32_t token, std::string_view subject, std::size_t& pos) const {
  const Token& t = tokens_[token];
  switch (t.kind) {
    case Kind::literal: {
      const std::string_view lit(literals_.data() + t.index, t.length);
      if (subject.substr(pos, lit.size()) != lit) return false;
      pos += lit.size();
      return true;
    }
    case Kind::any_char: {
      if (pos >= subject.size()) return false;
      // Takes a whole code point, or a single byte of a malformed sequence.
      pos += decode(subject, pos).length;
      return true;
    }
    case Kind::set: {
      if (pos >= subject.size()) return false;
      const Decoded d = decode(subject, pos);
      const Set& set = sets_[t.index];
      bool in = false;
      for (const Range& r : set.ranges) {
        if (d.value >= r.first && d.value <= r.last) {
          in = true;
          break;
        }
      }
      // Passes when membership differs from negation. Malformed bytes decode above every valid
      // range, so only a negated set accepts them.
      if (in == set.negated) return false;
      pos += d.length;
      return true;
    }
    // matches handles stars itself and only calls here for other kinds, so this case is never
    // reached from there.
    case Kind::star: break;
  }
  return false;
}

bool Glob::matches(std::string_view subject) const {
  if (plain_) return subject == text_;
  // Every token but "*" consumes a fixed piece of the subject, so it is enough
  // to remember the last "*" and let it swallow one more character whenever the
  // tokens after it fail (no exponential backtracking).
  const auto count = static_cast<std::uint32_t>(tokens_.size());
  std::uint32_t token = 0;
  std::size_t pos = 0;
  bool have_star = false;
  std::uint32_t star_token = 0;
  std::size_t star_pos = 0;
  while (true) {
    if (token < count && tokens_[token].kind == Kind::star) {
      have_star = true;
      star_token = ++token;
      // A trailing star accepts whatever remains.
      if (star_token == count) return true;
      star_pos = pos;
      continue;
    }
    // With every token used, success needs the whole subject used too; otherwise control falls
    // through to backtracking.
    if (token == count) {
      if (pos == subject.size()) return true;
    } else {
      std::size_t next = pos;
      if (match_one(token, subject, next)) {
        pos = next;
        ++token;
        continue;
      }
    }
    // Backtracking: the star takes one more unit and the tokens after it restart. For "a*b" on
    // "axb", "b" fails at offset 1, the star takes "x", then "b" matches at offset 2.
    if (!have_star || star_pos >= subject.size()) return false;
    star_pos += address_ ? 1 : decode(subject, star_pos).length;
    pos = star_pos;
    token = star_token;
  }
}

}  // namespace velmor::glob
