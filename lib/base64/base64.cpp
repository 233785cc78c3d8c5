#include "lib/base64/base64.hpp"

#include <array>
#include <cstddef>

#include <fmt/format.h>

// Written by hand rather than taken from a library: the exact error texts and
// the order in which the rules are tried are what callers see.

namespace velmor::base64 {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_a_symbol = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(not_a_symbol);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr std::array<std::uint8_t, 256> values = make_values();

// The value of a symbol already in its place in a group of four (shifted
// left by 18, 12, 6, 0 bits), or `bad` for any other byte.
constexpr std::uint32_t bad = 0x80000000;
constexpr std::array<std::array<std::uint32_t, 256>, 4> make_shifted() {
  std::array<std::array<std::uint32_t, 256>, 4> tables{};
  for (std::size_t place = 0; place < 4; ++place) {
    for (std::size_t c = 0; c < 256; ++c) {
      tables[place][c] = values[c] == not_a_symbol ? bad : std::uint32_t{values[c]} << (18 - 6 * place);
    }
  }
  return tables;
}
constexpr auto shifted = make_shifted();

std::uint8_t value_of(char c) { return values[static_cast<unsigned char>(c)]; }
bool is_symbol(char c) { return value_of(c) != not_a_symbol; }
unsigned byte_of(char c) { return static_cast<unsigned char>(c); }

std::unexpected<Error> invalid_symbol(char c, std::size_t offset) {
  return fail(fmt::format("Invalid symbol {}, offset {}.", byte_of(c), offset));
}

}  // namespace

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  const std::size_t length = text.size();
  if (length == 0) return std::vector<std::uint8_t>{};

  // 1. A length of 4k+1 whose last byte is neither "=" nor a symbol is
  //    reported at that last byte, before anything earlier is looked at.
  if (length % 4 == 1) {
    const char last = text[length - 1];
    if (last != '=' && !is_symbol(last)) return invalid_symbol(last, length - 1);
  }

  const std::size_t tail_size = length % 4 == 0 ? 4 : length % 4;
  const std::size_t tail_start = length - tail_size;

  // 2. Every full group before the final one holds symbols only. Four
  //    symbols are looked up and decoded at a time; the first group holding
  //    anything else is searched for the byte to report.
  std::vector<std::uint8_t> out(length / 4 * 3);
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < tail_start; i += 4) {
    const std::uint32_t n = shifted[0][static_cast<unsigned char>(text[i])] |
                            shifted[1][static_cast<unsigned char>(text[i + 1])] |
                            shifted[2][static_cast<unsigned char>(text[i + 2])] |
                            shifted[3][static_cast<unsigned char>(text[i + 3])];
    if (n & bad) {
      for (std::size_t k = i;; ++k) {
        if (!is_symbol(text[k])) return invalid_symbol(text[k], k);
      }
    }
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
    o += 3;
  }

  // 3. The final group: "=" only in its third or fourth place, nothing but
  //    "=" after the first "=".
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_pad = 0;
  for (std::size_t k = 0; k < tail_size; ++k) {
    const std::size_t at = tail_start + k;
    const char c = text[at];
    if (c == '=') {
      if (k < 2) return invalid_symbol(c, at);
      if (padding == 0) first_pad = at;
      ++padding;
    } else if (padding > 0) {
      return invalid_symbol('=', first_pad);
    } else if (!is_symbol(c)) {
      return invalid_symbol(c, at);
    } else {
      ++symbols;
    }
  }

  // 4. One lone symbol cannot carry a byte.
  if (symbols == 1) return fail(fmt::format("Invalid input length: {}", length));

  // 5. Symbols and padding make a whole group.
  if (symbols + padding != 4) return fail("Invalid padding");

  // 6. Bits of the last symbol that belong to no byte must be zero.
  if (padding > 0) {
    const std::size_t last_at = tail_start + symbols - 1;
    const std::uint8_t unused_mask = symbols == 2 ? 0x0F : 0x03;
    if ((value_of(text[last_at]) & unused_mask) != 0) {
      return fail(fmt::format("Invalid last symbol {}, offset {}.", byte_of(text[last_at]), last_at));
    }
  }

  // 7. The final group's bytes, in the buffer sized once for the whole text.
  std::uint32_t n = 0;
  for (std::size_t k = 0; k < symbols; ++k) n |= std::uint32_t{value_of(text[tail_start + k])} << (18 - 6 * k);
  *o++ = static_cast<std::uint8_t>(n >> 16);
  if (symbols >= 3) *o++ = static_cast<std::uint8_t>(n >> 8);
  if (symbols == 4) *o++ = static_cast<std::uint8_t>(n);
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[n >> 18]);
    out.push_back(alphabet[(n >> 12) & 0x3F]);
    out.push_back(alphabet[(n >> 6) & 0x3F]);
    out.push_back(alphabet[n & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[n >> 18]);
    out.push_back(alphabet[(n >> 12) & 0x3F]);
    out.push_back(rest == 2 ? alphabet[(n >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace velmor::base64
