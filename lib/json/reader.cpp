/*
 * Parses a JSON text into an nlohmann::json value with a Reader that walks one byte pointer from
 * start to end. read() keeps its own stack of open arrays and objects: each frame holds the
 * container being built and, for an object, the key waiting for its value. A finished value goes
 * into the top frame, and each closing bracket pops a frame and hands its container to the parent.
 * Strings go through string(), which scans plain runs a word at a time and passes escapes to
 * escape() and hex4(); numbers are handed to nlohmann's own parser one token at a time. Any
 * malformed input makes read() return nullopt.
 */
#include "lib/json/reader.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/utf8.hpp"

namespace velmor::json {

namespace {

using nlohmann::json;

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// Nonzero when some byte of v is zero: a zero byte borrows in v - ones and keeps its high bit in
// ~v. The callers only test for nonzero, so the borrow's effect on the bytes above does not
// matter.
constexpr std::uint64_t has_zero_byte(std::uint64_t v) { return (v - ones) & ~v & highs; }

// No byte of the eight ends or escapes a string, is a control character or
// starts a multi-byte sequence.
constexpr bool plain_word(std::uint64_t x) {
  // The first term flags bytes from 0x80 up. The two XORs turn a quote or a backslash into a zero
  // byte, and the last term applies the same borrow test against 0x20 to catch control bytes. Any
  // flag ends the fast path, and string() then goes byte by byte.
  return ((x & highs) | has_zero_byte(x ^ (ones * '"')) | has_zero_byte(x ^ (ones * '\\')) |
          ((x - ones * 0x20) & ~x & highs)) == 0;
}

// The one-byte form of plain_word. It covers the tail of fewer than eight bytes and finds the byte
// that stopped the word scan.
constexpr bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// escape() passes at most 0x10FFFF and never a lone surrogate, so the four branches cover every
// input. Example: 0xE9 takes the two-byte branch and becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

  std::optional<json> read() {
    // A UTF-8 byte order mark is skipped only at the very start, so whitespace followed by a mark
    // is refused.
    if (end_ - p_ >= 3 && p_[0] == 0xEF && p_[1] == 0xBB && p_[2] == 0xBF) p_ += 3;
    struct Frame {
      json value;
      std::string key;
    };
    // Open containers, innermost last; nesting depth is limited by memory, not by the call stack.
    std::vector<Frame> stack;
    for (;;) {
      // A value begins here.
      skip_space();
      if (p_ == end_) return std::nullopt;
      json value;
      const unsigned char c = *p_;
      if (c == '{' || c == '[') {
        ++p_;
        // The container is opened before its contents are read. An empty one closes at once and is
        // then placed like any finished value.
        stack.push_back({c == '{' ? json::object() : json::array(), {}});
        skip_space();
        if (p_ < end_ && *p_ == (c == '{' ? '}' : ']')) {
          ++p_;
          value = std::move(stack.back().value);
          stack.pop_back();
        } else if (c == '{') {
          // An object's first member name is read here, so the next pass reads its value; an array
          // goes straight on to its first element.
          if (!key(stack.back().key)) return std::nullopt;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        std::string text;
        if (!string(text)) return std::nullopt;
        value = json(std::move(text));
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!literal(value)) return std::nullopt;
      } else if (c == '-' || in(c, '0', '9')) {
        if (!number(value)) return std::nullopt;
      } else {
        return std::nullopt;
      }
      // The value is complete: it goes into its container, and every
      // container that closes after it goes into its own.
      for (;;) {
        if (stack.empty()) {
          skip_space();
          // Anything but whitespace after the top-level value refuses the input, so "1 2" and
          // "1\0x" both give nullopt.
          if (p_ != end_) return std::nullopt;
          return value;
        }
        Frame& top = stack.back();
        const bool object = top.value.is_object();
        if (object) {
          top.value[std::move(top.key)] = std::move(value);
          // key() appends to the string it is given, and a moved-from string is unspecified, so it
          // is cleared before reuse.
          top.key.clear();
        } else {
          top.value.push_back(std::move(value));
        }
        skip_space();
        if (p_ == end_) return std::nullopt;
        if (*p_ == ',') {
          ++p_;
          // After a comma an object needs another name. A closing bracket right after a comma is
          // no value start, so "[1,]" and "{"a":1,}" are refused.
          if (object && !key(top.key)) return std::nullopt;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return std::nullopt;
        ++p_;
        // The closed container becomes the finished value, and the loop places it in its parent;
        // "[[1]]" closes both levels in this one pass.
        value = std::move(top.value);
        stack.pop_back();
      }
    }
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // A member name and its colon.
  bool key(std::string& out) {
    skip_space();
    if (p_ == end_ || *p_ != '"' || !string(out)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  bool literal(json& out) {
    const auto match = [&](std::string_view word) {
      // The whole word must fit in the remaining bytes before memcmp reads them.
      if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
        return false;
      }
      p_ += word.size();
      return true;
    };
    if (match("true")) {
      out = true;
    } else if (match("false")) {
      out = false;
    } else if (match("null")) {
      out = nullptr;
    } else {
      return false;
    }
    return true;
  }

  // No valid text has one of these characters right after a number, so the
  // longest run of them is the number's token; nlohmann reads the token, so
  // integers, unsigned integers and floating point come out as it has them.
  bool number(json& out) {
    const unsigned char* start = p_;
    // Example: in "[-1.5e3,2]" the token stops at the comma and is "-1.5e3".
    while (p_ < end_ && (in(*p_, '0', '9') || *p_ == '-' || *p_ == '+' || *p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
      ++p_;
    }
    // With exceptions off, a token that is not one whole number, such as "-" or "1-2", yields a
    // discarded value, and is_number then reports failure.
    out = json::parse(start, p_, nullptr, false);
    return out.is_number();
  }

  bool hex4(std::uint32_t& out) {
    // Digits are consumed as they are checked. After a bad digit the whole parse fails, so the
    // moved position is never used.
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char c = *p_++;
      std::uint32_t digit;
      if (in(c, '0', '9')) {
        digit = c - '0';
      } else if (in(c, 'a', 'f')) {
        digit = c - 'a' + 10;
      } else if (in(c, 'A', 'F')) {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      out = (out << 4) | digit;
    }
    return true;
  }

  bool escape(std::string& out) {
    if (p_ == end_) return false;
    switch (*p_++) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t code;
    if (!hex4(code)) return false;
    // A low surrogate may only follow a high one, so on its own it is refused.
    if (code >= 0xDC00 && code <= 0xDFFF) return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
  }

  // `p_` is at the opening quote.
  bool string(std::string& out) {
    ++p_;
    // run marks the first byte not yet copied into out. Plain and multi-byte characters stay in
    // the run and are appended in one piece when a quote or backslash ends it.
    const unsigned char* run = p_;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        if (!plain_word(word)) break;
        p_ += 8;
      }
      while (p_ < end_ && plain_byte(*p_)) ++p_;
      // Input that ends inside a string is refused; so is a raw byte below 0x20, in the last
      // branch.
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"' || c == '\\') {
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
        ++p_;
        if (c == '"') return true;
        if (!escape(out)) return false;
        run = p_;
      } else if (c >= 0x80) {
        const std::string_view rest(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(end_ - p_));
        // A byte from 0x80 up must start a sequence that decode accepts. A length of 0 refuses the
        // string; otherwise the sequence's bytes stay in the run.
        const std::size_t length = utf8::decode(rest, 0).length;
        if (length == 0) return false;
        p_ += length;
      } else {
        return false;
      }
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

// Each call builds its own Reader, which reads the caller's bytes in place.
std::optional<json> read_json(std::string_view text) { return Reader(text).read(); }

}  // namespace velmor::json
