/*
 * Quotes one argument for two Windows command-line settings, both after repairing ill-formed
 * UTF-8. Rule A escapes with backslashes, and rule B doubles quotes for use inside an
 * already-quoted property value.
 */
#include "components/updater/windows_quoting.hpp"

#include "lib/core/utf8.hpp"

namespace velmor::updater {

std::string quote_rule_a(std::string_view raw) {
  const std::string arg = utf8::repair_maximal_subparts(raw);
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // A quote gets its run of backslashes doubled plus one more that escapes it; e.g. a\"b
      // becomes a\\\"b.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    // Trailing backslashes are doubled so the closing quote stays a quote: `C:\my dir\` becomes
    // "C:\my dir\\".
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_rule_b(std::string_view raw) {
  const std::string arg = utf8::repair_maximal_subparts(raw);
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string::npos) return arg;
  std::string escaped;
  for (const char c : arg) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const std::size_t eq = escaped.find('=');
  // A switch with a value keeps its name bare and quotes only the value: -k=a b becomes -k=""a
  // b"".
  if (escaped.starts_with('-') && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

}  // namespace velmor::updater
