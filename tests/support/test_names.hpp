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

// A GoogleTest name for a data-driven case: letters and digits of `input`, every
// other run of characters one "_", at most 80 characters, "empty" for nothing.
inline std::string case_name(std::string_view input) {
  std::string out;
  for (char c : input) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep)
      out += c;
    else if (out.empty() || out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  if (!out.empty() && out.front() == '_') out.erase(0, 1);
  if (out.size() > 80) out.resize(80);
  return out.empty() ? std::string("empty") : out;
}

}  // namespace velmor::test_support
