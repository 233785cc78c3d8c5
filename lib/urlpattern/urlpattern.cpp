/*
 * Compiles a URL pattern constructor string into one simple matcher per URL component and tests
 * parsed URLs against them. ConstructorStringParser tokenizes the text leniently and cuts it into
 * per-component strings. UrlPattern::compile fills in defaults for absent components, then runs
 * compile_component on each. compile_component tokenizes strictly, turns the tokens into Parts
 * through PatternParser with a canonicalising encoder, and reduces the result to a Component:
 * anything, exact text, or "*" before or after a text. Any other shape is refused. matches
 * compares the URL's components in a fixed order and stops at the first mismatch.
 */
#include "lib/urlpattern/urlpattern.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "lib/core/ascii.hpp"
#include "lib/core/try.hpp"
#include "lib/core/utf8.hpp"

namespace velmor::urlpattern {

namespace {

namespace url = velmor::url;

// Token kinds. invalid_char is only produced under the lenient policy, where it stands in for a
// construct that failed to tokenize.
enum class TokenType {
  open,
  close,
  regexp,
  name,
  character,
  escaped_char,
  other_modifier,
  asterisk,
  end,
  invalid_char
};

// A token's value depends on its kind: the escaped code point alone for an escape, the name
// without its ':' for a name, and the text between the parentheses for a regexp.
struct Token {
  TokenType type;
  std::size_t index;  // byte offset in the input
  std::string value;
};

// Strict makes the first tokenizing problem an error. Lenient records an invalid_char token and
// carries on after it.
enum class Policy { strict, lenient };

// Starts from i and lets utf8::next move next; callers use next as the byte just past the decoded
// code point.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& next) {
  next = i;
  return utf8::next(s, next);
}

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_valid_name_code_point(std::uint32_t c, bool first) {
  // The first code point may be '$', '_' or an ID_Start code point. Later ones also allow
  // ID_Continue and two further code points.
  const auto cp = static_cast<UChar32>(c);
  if (first) return c == '$' || c == '_' || u_hasBinaryProperty(cp, UCHAR_ID_START);
  return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(cp, UCHAR_ID_CONTINUE);
}

// https://urlpattern.spec.whatwg.org/#tokenize
class Tokenizer {
 public:
  // input_ is a view, so the input text must outlive the tokenizer.
  Tokenizer(std::string_view input, Policy policy) : input_(input), policy_(policy) {}

  // index_ is the start of the current construct and next_ is the byte after the last decoded code
  // point. Every branch must move index_ forward, through add or error, or the loop would not end.
  // Example: ":id*" yields name "id" at 0, asterisk "*" at 3, then end at 4.
  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      const std::uint32_t c = get(index_);
      if (c == '*') {
        add_default(TokenType::asterisk);
      } else if (c == '+' || c == '?') {
        add_default(TokenType::other_modifier);
      } else if (c == '\\') {
        // An escape: the value is the escaped code point.
        if (next_ >= input_.size()) {
          // Lenient case: records the lone '\' as invalid_char and resumes after it, where the
          // loop condition then ends the scan.
          VELMOR_TRY_VOID(error(next_, index_, "a pattern may not end in '\\'"));
          continue;
        }
        // get moves next_ past the escaped code point. The token keeps only that code point, and
        // index_ jumps past both. Example: "\." gives escaped_char "." at offset 0.
        const std::size_t escaped_index = next_;
        get(escaped_index);
        add(TokenType::escaped_char, next_, escaped_index, next_ - escaped_index);
      } else if (c == '{') {
        add_default(TokenType::open);
      } else if (c == '}') {
        add_default(TokenType::close);
      } else if (c == ':') {
        // A name: the longest run of name code points.
        std::size_t name_position = next_;
        // Scans code points until one is not a name code point; only the first is judged by the
        // stricter first-position rule.
        const std::size_t name_start = name_position;
        while (name_position < input_.size()) {
          const std::uint32_t n = get(name_position);
          if (!is_valid_name_code_point(n, name_position == name_start)) break;
          name_position = next_;
        }
        // An empty name after ':'. Under the lenient policy the ':' becomes invalid_char and
        // scanning resumes right after it.
        if (name_position <= name_start) {
          VELMOR_TRY_VOID(error(name_start, index_, "missing group name after ':'"));
          continue;
        }
        // For ":id*" this adds name "id" and leaves index_ on the '*'.
        add(TokenType::name, name_position, name_start, name_position - name_start);
      } else if (c == '(') {
        // regexp sets index_ itself, either through add or through error.
        VELMOR_TRY_VOID(regexp());
      } else {
        add_default(TokenType::character);
      }
    }
    // The end token is always appended, with an empty value, so consumers can rely on at least one
    // token.
    add(TokenType::end, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  // Overwrites next_ each time, so a caller that still needs next_ must read it before calling get
  // again.
  std::uint32_t get(std::size_t at) { return decode_at(input_, at, next_); }

  // The token's offset is index_, the start of the construct (the '\', ':' or '('), not where its
  // value starts.
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back({type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default(TokenType type) { add(type, next_, index_, next_ - index_); }

  // Under the lenient policy the invalid token spans from value_position to next_position and the
  // scan resumes at next_position.
  Result<void> error(std::size_t next_position, std::size_t value_position, std::string_view what) {
    if (policy_ == Policy::strict) return fail(fmt::format("{} at offset {}", what, value_position));
    add(TokenType::invalid_char, next_position, value_position, next_position - value_position);
    return {};
  }

  // A regexp group "(...)": balanced parentheses, ASCII only, inner groups
  // must be non-capturing.
  Result<void> regexp() {
    // Trace "(\d+)": start is 1. The backslash skips both bytes, '+' is read, and ')' drops depth
    // to 0 with position 5, so the length is 5-1-1 = 3 and the value is "\d+".
    std::size_t depth = 1;
    std::size_t position = next_;
    const std::size_t start = position;
    // A failure records the opening '(' as invalid_char and resumes right after it.
    const auto bad = [&](std::string_view what) { return error(start, index_, what); };
    while (position < input_.size()) {
      const std::uint32_t c = get(position);
      if (c > 0x7F) return bad("non-ASCII character in a regexp group");
      // Only the outermost group is barred from starting with '?'. Inner groups must start with
      // it.
      if (position == start && c == '?') return bad("a regexp group may not start with '?'");
      if (c == '\\') {
        if (position == input_.size() - 1) return bad("a regexp group may not end in '\\'");
        // Reads the escaped code point only to check it is ASCII. The next position then skips
        // both it and the backslash.
        const std::uint32_t escaped = get(next_);
        if (escaped > 0x7F) return bad("non-ASCII character in a regexp group");
        position = next_;
        continue;
      }
      if (c == ')') {
        if (--depth == 0) {
          position = next_;
          break;
        }
      } else if (c == '(') {
        ++depth;
        // An inner '(' must be followed directly by '?', as in "(?:". The '?' is only peeked:
        // next_ is restored to temporary so the '?' is scanned on the next pass.
        if (position == input_.size() - 1) return bad("unbalanced '(' in a regexp group");
        const std::size_t temporary = next_;
        if (get(temporary) != '?') return bad("a group inside a regexp group must be non-capturing");
        next_ = temporary;
      }
      position = next_;
    }
    // The input ran out before the outer ')' closed.
    if (depth != 0) return bad("unbalanced '(' in a regexp group");
    // position is past the closing ')', so one is subtracted to leave that ')' out of the value.
    const std::size_t length = position - start - 1;
    // "()" gives a length of 0.
    if (length == 0) return bad("empty regexp group");
    add(TokenType::regexp, position, start, length);
    return {};
  }

  std::string_view input_;
  Policy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_ = 0;
};

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

// value is the encoded text for fixed_text, the regexp source for regexp, and empty for both
// wildcards. name is the given name or a number. prefix and suffix are already encoded.
struct Part {
  PartType type;
  std::string value;
  Modifier modifier = Modifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

// delimiter is the character a segment wildcard may not cross. prefix is the single character that
// may attach to a following group as its prefix.
struct Options {
  std::string delimiter;
  std::string prefix;
};

using Encoder = std::function<Result<std::string>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp(std::string_view s) {
  std::string out;
  // Works byte by byte. UTF-8 continuation and lead bytes never equal these ASCII characters, so
  // they pass through unchanged. Example: "a.b" becomes "a\.b".
  for (char c : s) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string segment_wildcard_regexp(const Options& options) { return "[^" + escape_regexp(options.delimiter) + "]+?"; }

constexpr std::string_view kFullWildcard = ".*";

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
class PatternParser {
 public:
  // options_ is kept by reference, so the Options must outlive the parser.
  PatternParser(std::vector<Token> tokens, const Options& options, Encoder encoder)
      : tokens_(std::move(tokens)), options_(options), encode_(std::move(encoder)),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each pass tries, in order: a group with an optional one-character prefix, fixed text, a
  // "{...}" group, and finally the end token. Example in pathname "/docs*": "/doc" goes to
  // pending. The 's' before '*' is not the "/" prefix, so it is appended too. "/docs" is then
  // flushed before the full wildcard part.
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = consume(TokenType::character);
      const Token* name_token = consume(TokenType::name);
      // Without a name this also takes a bare '*', so a lone "*" becomes a full wildcard with an
      // empty prefix.
      const Token* regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
      // A named group, regexp group or wildcard, with an optional one-character prefix.
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string();
        // Only a character equal to the options' prefix stays attached to the group. Any other
        // character joins the preceding fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Flushing first keeps the fixed text ahead of the group in parts_.
        VELMOR_TRY_VOID(flush_pending());
        const Token* modifier = consume_modifier();
        VELMOR_TRY_VOID(add_part(prefix, name_token, regexp_or_wildcard, "", modifier));
        continue;
      }
      // Fixed text.
      const Token* fixed = char_token != nullptr ? char_token : consume(TokenType::escaped_char);
      // A character consumed above that led to no group is reused here as fixed text.
      if (fixed != nullptr) {
        pending_ += fixed->value;
        continue;
      }
      // A "{...}" group.
      if (consume(TokenType::open) != nullptr) {
        std::string prefix = consume_text();
        const Token* inner_name = consume(TokenType::name);
        const Token* inner_regexp = consume_regexp_or_wildcard(inner_name);
        std::string suffix = consume_text();
        if (consume(TokenType::close) == nullptr) return unexpected_token("'}'");
        const Token* modifier = consume_modifier();
        VELMOR_TRY_VOID(add_part(prefix, inner_name, inner_regexp, suffix, modifier));
        continue;
      }
      // Anything else must be the end.
      VELMOR_TRY_VOID(flush_pending());
      // A stray modifier, a '}' or any other token that fits no branch ends parsing with an error.
      // After the end token index_ equals the size, so the loop stops.
      if (consume(TokenType::end) == nullptr) return unexpected_token("the end of the pattern");
    }
    return std::move(parts_);
  }

 private:
  // Advances only on a match, so failed attempts cost nothing and the next alternative is tried at
  // the same token.
  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // A '*' right after a group is read as the zero-or-more modifier, not as a wildcard.
  const Token* consume_modifier() {
    const Token* t = consume(TokenType::other_modifier);
    return t != nullptr ? t : consume(TokenType::asterisk);
  }
  // After a name only a regexp may follow. In ":id*" the '*' is left for consume_modifier.
  const Token* consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = consume(TokenType::regexp);
    if (name_token == nullptr && t == nullptr) t = consume(TokenType::asterisk);
    return t;
  }
  std::string consume_text() {
    std::string out;
    for (;;) {
      const Token* t = consume(TokenType::character);
      if (t == nullptr) t = consume(TokenType::escaped_char);
      if (t == nullptr) return out;
      out += t->value;
    }
  }
  // The min keeps the index in range once everything is consumed. Taking size()-1 relies on the
  // tokenizer's end token being present.
  std::unexpected<Error> unexpected_token(std::string_view wanted) const {
    const Token& t = tokens_[std::min(index_, tokens_.size() - 1)];
    if (t.type == TokenType::end) return fail(fmt::format("expected {} at offset {}, found the end", wanted, t.index));
    return fail(fmt::format("expected {} at offset {}, found '{}'", wanted, t.index, t.value));
  }

  // The pattern parser's "maybe add a part from the pending fixed value".
  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    VELMOR_TRY(encoded, encode_(pending_));
    pending_.clear();
    parts_.push_back({PartType::fixed_text, std::move(encoded), Modifier::none, "", "", ""});
    return {};
  }

  // The pattern parser's "add a part".
  Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::none;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") modifier = Modifier::optional;
      if (modifier_token->value == "*") modifier = Modifier::zero_or_more;
      if (modifier_token->value == "+") modifier = Modifier::one_or_more;
    }
    // Plain text in braces with no modifier is fixed text.
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::none) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // Fixed text with a modifier.
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      // "{}?" has nothing to make optional and adds no part.
      if (prefix.empty()) return {};
      VELMOR_TRY(encoded, encode_(prefix));
      parts_.push_back({PartType::fixed_text, std::move(encoded), modifier, "", "", ""});
      return {};
    }
    // The regexp value tells the part's type; the two wildcards keep none.
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr)
      regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::asterisk)
      regexp_value = kFullWildcard;
    else
      regexp_value = regexp_or_wildcard->value;
    PartType type = PartType::regexp;
    // A written regexp equal to a wildcard's text is classed the same way. In a pathname, ":id"
    // and "([^\/]+?)" both become segment_wildcard, and "(.*)" becomes full_wildcard.
    if (regexp_value == segment_wildcard_) {
      type = PartType::segment_wildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcard) {
      type = PartType::full_wildcard;
      regexp_value.clear();
    }
    // The group's name; unnamed groups are numbered.
    std::string name;
    // The counter starts at 0 and advances only for unnamed groups, so "(a)/:x/(b)" names its
    // groups "0", "x" and "1".
    if (name_token != nullptr)
      name = name_token->value;
    else
      name = std::to_string(next_numeric_name_++);
    // Also catches a group named "0" clashing with the first unnamed group.
    if (!names_.insert(name).second) return fail(fmt::format("duplicate group name '{}'", name));
    VELMOR_TRY(encoded_prefix, encode_(prefix));
    VELMOR_TRY(encoded_suffix, encode_(suffix));
    parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(encoded_prefix),
                      std::move(encoded_suffix)});
    return {};
  }

  // index_ is the next token to consume. pending_ collects fixed text not yet turned into a part.
  // names_ holds every group name seen so far.
  std::vector<Token> tokens_;
  const Options& options_;
  Encoder encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::set<std::string> names_;
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
};


// Wraps the underlying error text as: quoted value, the kind of thing, then the cause in
// parentheses.
std::unexpected<Error> not_valid(std::string_view value, std::string_view what, const Error& why) {
  return fail(fmt::format("\"{}\" is not a valid {} ({})", value, what, why.text));
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // The suffix makes the value parse as a full URL, and only the parsed scheme is kept. An
  // unparseable scheme is reported as an invalid protocol.
  auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return not_valid(value, "protocol", parsed.error());
  return parsed->scheme();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username and
// https://urlpattern.spec.whatwg.org/#canonicalize-a-password, which encode alike.
Result<std::string> canonicalize_userinfo(std::string_view value) {
  return url::percent_encode(value, url::EncodeSet::userinfo);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  // The hostname state of a special URL ends the host at these; a port is not
  // part of a hostname.
  const std::size_t stop = value.find_first_of("/?#\\");
  const std::string_view host = value.substr(0, stop);
  if (host.find(':') != std::string_view::npos)
    return not_valid(value, "hostname", Error("invalid URL: host-invalid-code-point"));
  auto parsed = url::parse_host(host, false);
  if (!parsed) return not_valid(value, "hostname", parsed.error());
  return std::move(*parsed);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  // Accepts only hex digits, brackets and colons, and lowercases them. "[FE80::1]" becomes
  // "[fe80::1]".
  std::string out;
  for (char c : value) {
    if (!is_ascii_hex_digit(c) && c != '[' && c != ']' && c != ':')
      return not_valid(value, "IPv6 hostname", Error(fmt::format("unexpected '{}'", c)));
    out += ascii_lower(c);
  }
  return out;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Result<std::string> canonicalize_port(std::string_view value) {
  if (value.empty()) return std::string();
  // Only ASCII digits reach url::canonicalize_port. An empty optional result means no port and
  // becomes "".
  for (char c : value)
    if (c < '0' || c > '9') return not_valid(value, "port", Error("invalid URL: port-invalid"));
  auto port = url::canonicalize_port(value, "");
  if (!port) return not_valid(value, "port", port.error());
  return *port ? std::to_string(**port) : std::string();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Result<std::string> canonicalize_pathname(std::string_view value) {
  auto path = url::canonicalize_pathname(value);
  if (!path) return not_valid(value, "pathname", path.error());
  return std::move(*path);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  return url::percent_encode(value, url::EncodeSet::c0_control);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Result<std::string> canonicalize_search(std::string_view value) {
  return url::percent_encode(value, url::EncodeSet::special_query);
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Result<std::string> canonicalize_hash(std::string_view value) {
  return url::percent_encode(value, url::EncodeSet::fragment);
}

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_is_ipv6(std::string_view v) {
  // The text counts as IPv6 when it opens with '[', or with an escaped or braced '['. Texts under
  // two bytes never count.
  if (v.size() < 2) return false;
  return v[0] == '[' || ((v[0] == '{' || v[0] == '\\') && v[1] == '[');
}

}  // namespace

namespace {

// One compiled component: anything, a fixed text, or a wildcard before or
// after a fixed text.
struct Component {
  // exact holds the text for the exact, suffix and prefix kinds. anything ignores it.
  enum class Kind { anything, exact, suffix, prefix };
  Kind kind = Kind::anything;
  std::string exact;

  // suffix stands for "*text" and prefix for "text*". Example: suffix ".example.com" matches
  // "a.example.com" but not "example.com". Comparison is bytewise.
  bool matches(std::string_view value) const {
    switch (kind) {
      case Kind::anything: return true;
      case Kind::exact: return value == exact;
      case Kind::suffix: return value.ends_with(exact);
      case Kind::prefix: return value.starts_with(exact);
    }
    return false;
  }
};

std::string_view canonisation_failed_kind(bool failed) {
  return failed ? "invalid component" : "invalid pattern syntax";
}

// A plain enum, so its values index the arrays directly. count is the number of components.
enum ComponentIndex : std::size_t { protocol, username, password, hostname, port, pathname, search, hash, count };

constexpr std::array<std::string_view, count> kComponentNames = {"protocol", "username", "password", "hostname",
                                                                 "port",     "pathname", "search",   "hash"};

// https://urlpattern.spec.whatwg.org/#compile-a-component, for the shapes a Component holds.
// Errors read "<kind>: <component> \"<input>\": <detail>"; the kind is
// "invalid pattern syntax" or "invalid component" (text that does not canonicalise).
Result<Component> compile_component(ComponentIndex which, std::string_view input, const Encoder& encoder,
                                    const Options& options) {
  // The checked encoder records any canonicalisation failure. wrap reads that flag when it builds
  // the error, which tells a bad text apart from bad syntax.
  bool canonicalisation_failed = false;
  const Encoder checked = [&](std::string_view text) {
    auto r = encoder(text);
    if (!r) canonicalisation_failed = true;
    return r;
  };
  const auto wrap = [&](const Error& e) {
    return fail(fmt::format("{}: {} \"{}\": {}", canonisation_failed_kind(canonicalisation_failed),
                            kComponentNames[which], input, e.text));
  };
  // Strict: any tokenizer problem is an error here.
  auto tokens = Tokenizer(input, Policy::strict).run();
  if (!tokens) return wrap(tokens.error());
  auto parts = PatternParser(std::move(*tokens), options, checked).run();
  if (!parts) return wrap(parts.error());

  Component component;
  // Only a bare "*" with no prefix, suffix or modifier matches anything.
  if (parts->size() == 1 && (*parts)[0].type == PartType::full_wildcard && (*parts)[0].prefix.empty() &&
      (*parts)[0].suffix.empty() && (*parts)[0].modifier == Modifier::none)
    return component;
  // An empty pattern matches only the empty value. A single unmodified fixed part matches only its
  // encoded text; pathname "/a/b" gives exact "/a/b".
  if (parts->empty() ||
      (parts->size() == 1 && (*parts)[0].type == PartType::fixed_text && (*parts)[0].modifier == Modifier::none)) {
    component.kind = Component::Kind::exact;
    if (!parts->empty()) component.exact = (*parts)[0].value;
    return component;
  }
  const auto plain_wildcard = [](const Part& p) {
    return p.type == PartType::full_wildcard && p.prefix.empty() && p.suffix.empty() && p.modifier == Modifier::none;
  };
  const auto plain_text = [](const Part& p) { return p.type == PartType::fixed_text && p.modifier == Modifier::none; };
  // Example: hostname "*.example.com" parses to a full wildcard followed by fixed ".example.com",
  // which is a suffix match.
  if (parts->size() == 2 && plain_wildcard((*parts)[0]) && plain_text((*parts)[1])) {
    component.kind = Component::Kind::suffix;
    component.exact = (*parts)[1].value;
    return component;
  }
  if (parts->size() == 2 && plain_text((*parts)[0]) && plain_wildcard((*parts)[1])) {
    component.kind = Component::Kind::prefix;
    component.exact = (*parts)[0].value;
    return component;
  }
  // Every other shape would need a regular-expression engine, run on page
  // addresses for patterns the program never holds.
  return fail(
      fmt::format("unsupported pattern: {} \"{}\": only \"*\", a fixed text, or \"*\" before or after a "
                  "fixed text can be matched",
                  kComponentNames[which], input));
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool component_matches_special_scheme(const Component& protocol_component) {
  // Tries each special scheme against the compiled component. "*" matches them all; "http" matches
  // only http.
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"})
    if (protocol_component.matches(scheme)) return true;
  return false;
}

enum class CsState { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

using Init = std::map<ComponentIndex, std::string>;

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
class ConstructorStringParser {
 public:
  explicit ConstructorStringParser(std::string_view input) : input_(input) {}

  // Each component's text is the input slice from the token at component_start_ up to the current
  // token. Separators are skipped by change_state, and rewind re-scans a component once its kind
  // is known.
  Result<Init> run() {
    // Tokenize leniently.
    VELMOR_TRY(tokens, Tokenizer(input_, Policy::lenient).run());
    tokens_ = std::move(tokens);
    while (token_index_ < tokens_.size()) {
      // Reset on every pass. change_state and rewind set it to 0 so the token at the new position
      // is examined next.
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::end) {
        if (state_ == CsState::init) {
          // A text with no protocol: a relative pattern.
          rewind();
          if (is_hash_prefix()) {
            change_state(CsState::hash, 1);
          } else if (is_search_prefix()) {
            change_state(CsState::search, 1);
          } else {
            change_state(CsState::pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == CsState::authority) {
          rewind_and_set_state(CsState::hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Stores the component still open before leaving the loop.
        change_state(CsState::done, 0);
        break;
      }
      // Everything inside "{...}" belongs to the current component.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case CsState::init:
          // The first literal ':' marks a protocol. The scan rewinds to the start and reads it
          // again in the protocol state.
          if (is_non_special_pattern_char(token_index_, ":")) rewind_and_set_state(CsState::protocol);
          break;
        case CsState::protocol:
          // The protocol text is compiled first to learn whether it names a special scheme. "//"
          // sends the scan to authority skipping ':' and both slashes; a special scheme alone
          // skips just ':'. Otherwise it goes to an opaque pathname.
          if (is_non_special_pattern_char(token_index_, ":")) {
            VELMOR_TRY_VOID(compute_protocol_matches_special_scheme());
            CsState next = CsState::pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = CsState::authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = CsState::authority;
            }
            change_state(next, skip);
          }
          break;
        case CsState::authority:
          // A '@' means userinfo comes first, so the scan rewinds to read the username. '/', '?'
          // or '#' means the authority was all hostname.
          if (is_non_special_pattern_char(token_index_, "@")) {
            rewind_and_set_state(CsState::username);
          } else if (is_non_special_pattern_char(token_index_, "/") || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(CsState::hostname);
          }
          break;
        case CsState::username:
          if (is_non_special_pattern_char(token_index_, ":"))
            change_state(CsState::password, 1);
          else if (is_non_special_pattern_char(token_index_, "@"))
            change_state(CsState::hostname, 1);
          break;
        case CsState::password:
          if (is_non_special_pattern_char(token_index_, "@")) change_state(CsState::hostname, 1);
          break;
        case CsState::hostname:
          // Bracket depth keeps the colons in "[::1]" from starting a port. A '/' moves on with
          // skip 0, so the slash stays in the pathname.
          if (is_non_special_pattern_char(token_index_, "[")) {
            ++ipv6_bracket_depth_;
          } else if (is_non_special_pattern_char(token_index_, "]")) {
            if (ipv6_bracket_depth_ > 0) --ipv6_bracket_depth_;
          } else if (is_non_special_pattern_char(token_index_, ":") && ipv6_bracket_depth_ == 0) {
            change_state(CsState::port, 1);
          } else if (is_non_special_pattern_char(token_index_, "/")) {
            change_state(CsState::pathname, 0);
          } else if (is_search_prefix()) {
            change_state(CsState::search, 1);
          } else if (is_hash_prefix()) {
            change_state(CsState::hash, 1);
          }
          break;
        case CsState::port:
          if (is_non_special_pattern_char(token_index_, "/"))
            change_state(CsState::pathname, 0);
          else if (is_search_prefix())
            change_state(CsState::search, 1);
          else if (is_hash_prefix())
            change_state(CsState::hash, 1);
          break;
        case CsState::pathname:
          if (is_search_prefix())
            change_state(CsState::search, 1);
          else if (is_hash_prefix())
            change_state(CsState::hash, 1);
          break;
        case CsState::search:
          if (is_hash_prefix()) change_state(CsState::hash, 1);
          break;
        case CsState::hash:
        case CsState::done: break;
      }
      token_index_ += token_increment_;
    }
    // A host named without a port: the port is empty (the default port only).
    if (result_.contains(hostname) && !result_.contains(port)) result_[port] = "";
    return std::move(result_);
  }

  bool protocol_matches_special_scheme() const { return protocol_matches_special_scheme_; }

 private:
  static std::optional<ComponentIndex> component_of(CsState s) {
    switch (s) {
      case CsState::protocol: return protocol;
      case CsState::username: return username;
      case CsState::password: return password;
      case CsState::hostname: return hostname;
      case CsState::port: return port;
      case CsState::pathname: return pathname;
      case CsState::search: return search;
      case CsState::hash: return hash;
      default: return std::nullopt;
    }
  }

  void change_state(CsState next, std::size_t skip) {
    // Store the component that ends here.
    if (auto c = component_of(state_)) result_[*c] = make_component_string();
    // Fill the components that the text skipped over.
    if (state_ != CsState::init && next != CsState::done) {
      const bool before_host = state_ == CsState::protocol || state_ == CsState::authority ||
                               state_ == CsState::username || state_ == CsState::password;
      const bool before_path = before_host || state_ == CsState::hostname || state_ == CsState::port;
      if (before_host &&
          (next == CsState::port || next == CsState::pathname || next == CsState::search || next == CsState::hash) &&
          !result_.contains(hostname))
        result_[hostname] = "";
      if (before_path && (next == CsState::search || next == CsState::hash) && !result_.contains(pathname))
        result_[pathname] = protocol_matches_special_scheme_ ? "/" : "";
      if ((before_path || state_ == CsState::pathname) && next == CsState::hash && !result_.contains(search))
        result_[search] = "";
    }
    // component_start_ is the first token after the separator. The increment of 0 keeps the loop
    // from stepping past it.
    state_ = next;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(CsState s) {
    rewind();
    state_ = s;
  }

  // Any index past the end yields the final token, the end token, whose value is empty.
  const Token& safe_token(std::size_t index) const { return index < tokens_.size() ? tokens_[index] : tokens_.back(); }

  // Counts a plain, escaped or invalid token whose text equals value. Group, name, regexp,
  // modifier and asterisk tokens never count.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& t = safe_token(index);
    if (t.value != value) return false;
    return t.type == TokenType::character || t.type == TokenType::escaped_char || t.type == TokenType::invalid_char;
  }

  // A '?' tokenized as a modifier still starts the search unless it follows a name, regexp, '}' or
  // '*'. In "/a?x" it does; in ":id?" it is the group's modifier.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return !(previous.type == TokenType::name || previous.type == TokenType::regexp ||
             previous.type == TokenType::close || previous.type == TokenType::asterisk);
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::close; }
  // Looks at the two tokens after the ':'. Past the end, safe_token gives the empty end token,
  // which matches nothing.
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }

  // Cuts from the start of the component's first token to the start of the current one. It gives
  // an empty string when the start is not before the end.
  std::string make_component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[token_index_].index;
    return std::string(input_.substr(start, end > start ? end - start : 0));
  }

  // A protocol pattern that none of the four component shapes can hold makes the whole
  // constructor-string parse fail.
  Result<void> compute_protocol_matches_special_scheme() {
    VELMOR_TRY(component, compile_component(protocol, make_component_string(), canonicalize_protocol, Options{}));
    protocol_matches_special_scheme_ = component_matches_special_scheme(component);
    return {};
  }

  // token_index_ is the token being examined. group_depth_ and ipv6_bracket_depth_ count open '{'
  // and '[' in the current component.
  std::string_view input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  CsState state_ = CsState::init;
};

bool is_special_scheme(std::string_view s) { return url::is_special_scheme(s); }

}  // namespace

// One compiled Component per ComponentIndex.
struct UrlPattern::Compiled {
  std::array<Component, count> components;
};

velmor::Result<std::shared_ptr<const UrlPattern>> UrlPattern::compile(std::string_view constructor_string) {
  const auto error = [&](std::string_view text) {
    return fail(fmt::format("{} (pattern \"{}\")", text, constructor_string));
  };
  ConstructorStringParser parser(constructor_string);
  auto parsed = parser.run();
  // Errors carry the constructor string, appended by the error lambda.
  if (!parsed) return error(parsed.error().text);
  Init init = std::move(*parsed);
  // No base URL: the text must name its protocol.
  if (!init.contains(protocol)) return error("missing protocol: a pattern without a base URL must name its protocol");

  // The access-policy adjustments: an absent or empty search or fragment, and
  // an absent, empty or "/" path, match anything; so do absent components.
  for (auto which : {search, hash})
    if (!init.contains(which) || init[which].empty()) init[which] = "*";
  if (!init.contains(pathname) || init[pathname].empty() || init[pathname] == "/") init[pathname] = "*";
  // Components the parser never set, such as username and password when there is no '@', match
  // anything.
  for (std::size_t i = 0; i < count; ++i) {
    const auto which = static_cast<ComponentIndex>(i);
    if (!init.contains(which)) init[which] = "*";
  }
  // A special scheme's default port is the same as no port.
  if (is_special_scheme(init[protocol])) {
    // Only a special protocol written as plain text is checked. When the port text equals that
    // scheme's default, it becomes "" and matches URLs with no explicit port.
    if (auto d = url::default_port_for(init[protocol]); d && init[port] == std::to_string(*d)) init[port] = "";
  }

  auto compiled = std::make_shared<Compiled>();
  const Options none{};
  // Compiles one component from its text in init and stores it at its index.
  const auto build = [&](ComponentIndex which, const Encoder& encoder, const Options& options) -> Result<void> {
    VELMOR_TRY(component, compile_component(which, init[which], encoder, options));
    compiled->components[which] = std::move(component);
    return {};
  };
  // Each step runs only if the previous ones succeeded. The protocol must be compiled before the
  // pathname, because it decides the pathname encoder.
  Result<void> step = build(protocol, canonicalize_protocol, none);
  if (step) step = build(username, canonicalize_userinfo, none);
  if (step) step = build(password, canonicalize_userinfo, none);
  if (step)
    step = build(hostname,
                 hostname_is_ipv6(init[hostname]) ? Encoder(canonicalize_ipv6_hostname)
                                                  : Encoder(canonicalize_hostname),
                 Options{".", ""});
  if (step) step = build(port, canonicalize_port, none);
  if (step) {
    if (component_matches_special_scheme(compiled->components[protocol]))
      step = build(pathname, canonicalize_pathname, Options{"/", "/"});
    else
      step = build(pathname, canonicalize_opaque_pathname, none);
  }
  if (step) step = build(search, canonicalize_search, none);
  if (step) step = build(hash, canonicalize_hash, none);
  if (!step) return error(step.error().text);

  return std::shared_ptr<const UrlPattern>(new UrlPattern(std::string(constructor_string), std::move(compiled)));
}

// A missing host, port, query or fragment is compared as the empty string. An exact "" pattern
// therefore matches both an absent value and an empty one.
bool UrlPattern::matches(const velmor::url::Url& url) const {
  const auto& c = compiled_->components;
  if (!c[protocol].matches(url.scheme())) return false;
  if (!c[username].matches(url.username())) return false;
  if (!c[password].matches(url.password())) return false;
  if (!c[hostname].matches(url.host_view().value_or(std::string_view()))) return false;
  const auto p = url.port();
  if (!c[port].matches(p ? std::to_string(*p) : std::string())) return false;
  // An anything pathname is skipped without fetching the URL's pathname.
  if (c[pathname].kind != Component::Kind::anything && !c[pathname].matches(url.pathname())) return false;
  const auto& q = url.query();
  if (!c[search].matches(q ? std::string_view(*q) : std::string_view())) return false;
  const auto& f = url.fragment();
  return c[hash].matches(f ? std::string_view(*f) : std::string_view());
}

}  // namespace velmor::urlpattern
