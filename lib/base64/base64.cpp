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

  // 2. Every full group before the final one holds symbols only.
  for (std::size_t i = 0; i < tail_start; ++i) {
    if (!is_symbol(text[i])) return invalid_symbol(text[i], i);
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

  // 7. Decode into one buffer sized once for the whole text.
  std::vector<std::uint8_t> out(length / 4 * 3);
  std::size_t o = 0;
  for (std::size_t i = 0; i < tail_start; i += 4) {
    const std::uint32_t n = (std::uint32_t{value_of(text[i])} << 18) | (std::uint32_t{value_of(text[i + 1])} << 12) |
                            (std::uint32_t{value_of(text[i + 2])} << 6) | std::uint32_t{value_of(text[i + 3])};
    out[o++] = static_cast<std::uint8_t>(n >> 16);
    out[o++] = static_cast<std::uint8_t>(n >> 8);
    out[o++] = static_cast<std::uint8_t>(n);
  }
  std::uint32_t n = 0;
  for (std::size_t k = 0; k < symbols; ++k) n |= std::uint32_t{value_of(text[tail_start + k])} << (18 - 6 * k);
  out[o++] = static_cast<std::uint8_t>(n >> 16);
  if (symbols >= 3) out[o++] = static_cast<std::uint8_t>(n >> 8);
  if (symbols == 4) out[o++] = static_cast<std::uint8_t>(n);
  out.resize(o);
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
