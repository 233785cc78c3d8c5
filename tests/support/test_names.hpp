#pragma once

#include <string>
#include <string_view>

namespace velmor::test_support {

// Test-name text for CTest: printable ASCII only, without the characters that
// CMake lists and test filters treat specially.
inline std::string printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c < 0x7F && c != ';' && c != '[' && c != ']' && c != '\\' && c != '#' && c != '"' && c != '$') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace velmor::test_support
