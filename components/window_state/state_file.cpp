/*
 * Reads and writes the window-state file, a JSON object that maps each window label to a ten-field
 * record. A record is either an object with exactly those keys or an array of ten values in field
 * order. read_state screens the raw text and rewrites numbers beyond double range. It then drives
 * nlohmann's SAX parser with TableReader, a state machine that checks each field's type and range
 * and fails the whole parse on any deviation. write_state always emits the object form with keys
 * in field_names order; the file functions add size-capped reading and whole-file replacement.
 */
#include "components/window_state/state_file.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/core/try.hpp"
#include "platform/file_content.hpp"
#include "platform/files.hpp"

namespace velmor::window_state {
namespace {

// Index i names the field set by case i of assign and written at position i, so this order must
// match WindowRecord and that switch.
constexpr std::array<std::string_view, 10> field_names{"width",  "height",    "x",       "y",         "prev_x",
                                                       "prev_y", "maximized", "visible", "decorated", "fullscreen"};
// One bit per field: ten fields give 0x3FF, and a record object is complete only when every bit is
// set.
constexpr unsigned all_fields = (1U << field_names.size()) - 1U;

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (field_names[i] == key) return i;
  }
  return std::nullopt;
}

// One JSON scalar as the SAX parser reports it.
struct Scalar {
  // Other covers strings and fractional numbers, which no field accepts.
  enum class Kind { Null, Bool, Signed, Unsigned, Other } kind = Kind::Other;
  bool boolean = false;
  std::int64_t signed_value = 0;
  std::uint64_t unsigned_value = 0;
};

template <class Int>
bool to_int(const Scalar& s, Int& out) {
  using Limits = std::numeric_limits<Int>;
  // The parser reports non-negative integers as unsigned and negative ones
  // (and "-0") as signed; a fraction or exponent arrives as Other.
  if (s.kind == Scalar::Kind::Unsigned) {
    // An unsigned value above the target's maximum fails, e.g. 4294967296 for width.
    if (s.unsigned_value > static_cast<std::uint64_t>(Limits::max())) return false;
    out = static_cast<Int>(s.unsigned_value);
    return true;
  }
  if (s.kind == Scalar::Kind::Signed) {
    // For the unsigned fields the minimum is 0, so any negative value such as -1 fails; "-0"
    // arrives as signed 0 and is accepted.
    if (s.signed_value < static_cast<std::int64_t>(Limits::min())) return false;
    if (s.signed_value > 0 && static_cast<std::uint64_t>(s.signed_value) > static_cast<std::uint64_t>(Limits::max())) {
      return false;
    }
    out = static_cast<Int>(s.signed_value);
    return true;
  }
  return false;
}

bool assign(WindowRecord& r, std::size_t field, const Scalar& s) {
  // Only JSON true or false is accepted for a flag; 0 or 1 is refused.
  auto flag = [&s](bool& out) {
    if (s.kind != Scalar::Kind::Bool) return false;
    out = s.boolean;
    return true;
  };
  switch (field) {
    case 0: return to_int(s, r.width);
    case 1: return to_int(s, r.height);
    case 2: return to_int(s, r.x);
    case 3: return to_int(s, r.y);
    case 4: return to_int(s, r.prev_x);
    case 5: return to_int(s, r.prev_y);
    case 6: return flag(r.maximized);
    case 7: return flag(r.visible);
    case 8: return flag(r.decorated);
    case 9: return flag(r.fullscreen);
    default: return false;
  }
}

// nlohmann's DOM keeps only the last of two equal keys, so the reader works on
// the SAX events to see every key. The parser itself is iterative, so deeply
// nested skipped values cannot exhaust the stack.
class TableReader {
 public:
  using json = nlohmann::json;

  bool null() { return scalar({Scalar::Kind::Null}); }
  bool boolean(bool v) { return scalar({Scalar::Kind::Bool, v}); }
  bool number_integer(json::number_integer_t v) { return scalar({Scalar::Kind::Signed, false, v}); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar({Scalar::Kind::Unsigned, false, 0, v}); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar({Scalar::Kind::Other}); }
  bool string(json::string_t&) { return scalar({Scalar::Kind::Other}); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    // While skipping an unknown key's value, nested containers only change the skip depth.
    if (skipping_) return open_skipped();
    switch (state_) {
      // Top to Table opens the outer object; after a label, an object starts a fresh record. An
      // object in any other place, such as a field value, fails.
      case State::Top: state_ = State::Table; return true;
      case State::Label:
        state_ = State::Object;
        record_ = {};
        seen_ = 0;
        field_.reset();
        return true;
      default: return false;
    }
  }

  bool end_object() {
    if (skipping_) return close_skipped();
    // Example: a record without "fullscreen" ends with seen_ at 0x1FF, not 0x3FF, and the parse
    // fails.
    if (state_ == State::Object) return seen_ == all_fields && store();
    if (state_ == State::Table) {
      state_ = State::Done;
      return true;
    }
    return false;
  }

  bool start_array(std::size_t) {
    if (skipping_) return open_skipped();
    // The array form is accepted only as a label's value, never at the top or inside a record.
    if (state_ != State::Label) return false;
    state_ = State::Array;
    record_ = {};
    count_ = 0;
    return true;
  }

  bool end_array() {
    if (skipping_) return close_skipped();
    // Exactly ten values are required: scalar refuses an eleventh, and fewer fail here.
    return state_ == State::Array && count_ == field_names.size() && store();
  }

  bool key(json::string_t& k) {
    if (skipping_) return true;
    if (state_ == State::Table) {
      label_ = std::move(k);
      state_ = State::Label;
      return true;
    }
    if (state_ != State::Object) return false;
    // Inside a record, an unknown key's value is ignored, while a known key seen twice fails,
    // which the DOM would have hidden.
    field_ = field_index(k);
    if (!field_) {
      skipping_ = true;
      // Depth 0 means the skipped value is a lone scalar unless a container opens next.
      skip_depth_ = 0;
      return true;
    }
    const unsigned bit = 1U << *field_;
    if ((seen_ & bit) != 0) return false;
    seen_ |= bit;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool done() const { return state_ == State::Done; }
  RecordTable take() { return std::move(table_); }

 private:
  enum class State { Top, Table, Label, Object, Array, Done };

  bool scalar(const Scalar& s) {
    if (skipping_) {
      // At depth 0 this scalar was the whole skipped value; deeper, it lies inside a skipped
      // container.
      if (skip_depth_ == 0) skipping_ = false;
      return true;
    }
    if (state_ == State::Object && field_) {
      const std::size_t f = *field_;
      field_.reset();
      return assign(record_, f, s);
    }
    if (state_ == State::Array && count_ < field_names.size()) return assign(record_, count_++, s);
    return false;
  }

  bool open_skipped() {
    ++skip_depth_;
    return true;
  }

  bool close_skipped() {
    // Closing the outermost skipped container ends skipping.
    if (--skip_depth_ == 0) skipping_ = false;
    return true;
  }

  bool store() {
    // A repeated label keeps only its last record.
    table_.insert_or_assign(std::move(label_), record_);
    label_.clear();
    state_ = State::Table;
    return true;
  }

  State state_ = State::Top;
  RecordTable table_;
  std::string label_;
  WindowRecord record_;
  unsigned seen_ = 0;
  std::optional<std::size_t> field_;
  std::size_t count_ = 0;
  bool skipping_ = false;
  std::size_t skip_depth_ = 0;
};

// Collects a broad token, which is_json_number then checks against the exact grammar.
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  // Example: "-012" takes '-' and '0', then stops before '1' with text left over, so a leading
  // zero is refused.
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// nlohmann refuses a number beyond the range of a double ("1e999", or an
// integer of 400 digits) outright, although it is well-formed JSON and may
// stand in a skipped value. Such a number is replaced by "0.0" before parsing:
// a number with a fraction like the parser's reading of it, so a record field
// holding one is refused all the same. Absent when nothing needs replacing.
std::optional<std::string> without_huge_numbers(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (c == '"') in_string = false;
      // Skipping the escaped character keeps \" from ending the string.
      i += c == '\\' ? 2 : 1;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    // Outside strings a number begins only with '-' or a digit; other bytes, such as the letters
    // of true, are passed over one at a time.
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_number_char(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    double value = 0;
    // Example: "1e999" is well-formed but out of double range, so it becomes "0.0". Malformed
    // tokens are left for the parser to refuse.
    if (is_json_number(token) &&
        std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc::result_out_of_range) {
      out.append(text.substr(copied, i - copied)).append("0.0");
      copied = end;
    }
    i = end;
  }
  // copied moves only past a replaced token, so zero means nothing was replaced.
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

void append_int(std::string& out, std::int64_t v) { fmt::format_to(std::back_inserter(out), "{}", v); }

}  // namespace

Result<RecordTable> read_state(std::string_view text) {
  // nlohmann skips a leading byte-order mark on its own; the file must not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("byte-order mark before the JSON text");
  // nlohmann's lexer takes a NUL byte for the end of the input; no NUL is
  // valid anywhere in JSON text, so one would hide trailing text.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in the JSON text");
  const std::optional<std::string> tamed = without_huge_numbers(text);
  // text now views tamed's buffer, which lives until the function returns.
  if (tamed) text = *tamed;
  TableReader reader;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  // Every refusal, whether from the parser or from the reader, yields this one message.
  if (!ok || !reader.done()) return fail("not a window-state table");
  return reader.take();
}

std::string quote_label(std::string_view label) {
  std::string out = "\"";
  for (char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20U) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(byte));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string write_state(const RecordTable& table) {
  std::string out = "{";
  bool first_entry = true;
  for (const auto& [label, r] : table) {
    out += first_entry ? "\n  " : ",\n  ";
    first_entry = false;
    out += quote_label(label);
    out += ": {";
    // int64 holds both the unsigned and the signed fields without changing their values.
    const std::array<std::int64_t, 6> numbers{r.width, r.height, r.x, r.y, r.prev_x, r.prev_y};
    const std::array<bool, 4> flags{r.maximized, r.visible, r.decorated, r.fullscreen};
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      out += i == 0 ? "\n    \"" : ",\n    \"";
      out += field_names[i];
      out += "\": ";
      if (i < numbers.size()) {
        append_int(out, numbers[i]);
      } else {
        out += flags[i - numbers.size()] ? "true" : "false";
      }
    }
    out += "\n  }";
  }
  // An empty table is written as "{}"; otherwise each entry and field stands on its own indented
  // line.
  out += table.empty() ? "}" : "\n}";
  return out;
}

Result<RecordTable> read_state_file(const std::filesystem::path& file) {
  // The read is limited to max_state_file_bytes, and its errors are returned unchanged.
  VELMOR_TRY(text, platform::read_regular_file(file, max_state_file_bytes));
  return read_state(text);
}

Result<void> write_state_file(const std::filesystem::path& file, const RecordTable& table) {
  const std::string text = write_state(table);
  // The text's bytes are handed to replace_file as a whole, and its result decides success.
  VELMOR_TRY_VOID(platform::replace_file(file, std::as_bytes(std::span(text))));
  return {};
}

}  // namespace velmor::window_state
