/*
 * Splits a Windows command line into arguments: unquoted spaces or tabs end one, quotes toggle
 * quoting, and backslashes are special only before a quote.
 */
#include "platform/spawn.hpp"

namespace velmor::platform {

std::vector<std::string> split_windows_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) {
        out.push_back(std::move(current));
        current.clear();
        in_argument = false;
      }
      ++i;
      continue;
    }
    // Set before any quote is read, so a lone pair of quotes still yields an empty argument.
    in_argument = true;
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (i < n && text[i] == '\\') {
        ++backslashes;
        ++i;
      }
      // Each pair of backslashes before a quote gives one backslash, and an odd one left over
      // escapes the quote, so three backslashes then a quote give one backslash and a quote.
      if (i < n && text[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current += '"';
          ++i;
        }
        // An even count leaves the quote to the next round, where it toggles.
      } else {
        current.append(backslashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      ++i;
      if (!quoted) {
        quoted = true;
      } else if (i < n && text[i] == '"') {
        current += '"';
        quoted = false;
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    current += c;
    ++i;
  }
  if (in_argument) out.push_back(std::move(current));
  return out;
}

}  // namespace velmor::platform
