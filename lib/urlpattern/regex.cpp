/*
 * Compiles a UTF-8 regular expression into a small instruction program and tests whether an entire
 * input matches it. RegexParser decodes the source into code points and builds a Node tree by
 * recursive descent (alternation, then concatenation, then quantified atom), rejecting constructs
 * it does not handle. Compiler walks that tree and appends cls, split, jmp, begin and end
 * instructions to a Program, keeping character classes in a separate list referenced by index;
 * compile then appends a final match. full_match runs the program as a Thompson-style simulation:
 * a ThreadSet of program counters advances one input code point at a time, so it never backtracks
 * and its work grows with input length times program size.
 */
#include "lib/urlpattern/regex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "lib/urlpattern/utf8.hpp"

namespace velmor::urlpattern {

namespace {

constexpr std::uint32_t kMaxCodePoint = 0x10FFFF;
// Bounds on what one expression may expand to, so a "{1000}{1000}" cannot
// exhaust memory.
constexpr std::size_t kMaxInstructions = 20000;
// parse_number saturates at kMaxRepeat + 1, so a huge count cannot overflow into an accepted
// value: "{99999}" becomes 1001 and fails as "quantifier too large".
constexpr int kMaxRepeat = 1000;

// An inclusive code-point interval; a single character c is {c, c}.
struct Range {
  std::uint32_t lo, hi;
};

struct CharClass {
  std::vector<Range> ranges;  // sorted, merged
  bool negated = false;

  // The early break depends on ranges being sorted by lo and disjoint; the final comparison
  // inverts the answer for a negated class.
  bool contains(std::uint32_t c) const {
    bool in = false;
    for (const auto& r : ranges) {
      if (c < r.lo) break;
      if (c <= r.hi) {
        in = true;
        break;
      }
    }
    return in != negated;
  }
};

// Sorts by lo, then merges ranges that overlap or touch (lo <= previous hi + 1). Example: a-c,
// d-f, b-b sorts to a-c, b-b, d-f; b is absorbed and d follows c, giving a-f.
void normalise(std::vector<Range>& ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
  std::vector<Range> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.lo <= merged.back().hi + 1)
      merged.back().hi = std::max(merged.back().hi, r.hi);
    else
      merged.push_back(r);
  }
  ranges = std::move(merged);
}

// cls uses cls; concat and alt keep their parts in children; repeat keeps its single body at
// children.front() with bounds min..max.
struct Node {
  enum class Kind { empty, cls, concat, alt, repeat, begin, end };
  Kind kind = Kind::empty;
  CharClass cls;
  std::vector<Node> children;
  int min = 0;
  int max = -1;  // -1: unbounded
};

std::uint32_t next_code_point(std::string_view s, std::size_t& i) { return decode_utf8(s, i); }

class RegexParser {
 public:
  // The source is decoded up front, so pos_ indexes code points and error offsets count code
  // points, not bytes.
  explicit RegexParser(std::string_view source) {
    for (std::size_t i = 0; i < source.size();) cps_.push_back(next_code_point(source, i));
  }

  Result<Node> parse() {
    auto node = parse_alternation();
    if (!node) return node;
    // parse_alternation consumes every '|' and parse_concat stops only at '|', ')' or the end, so
    // leftover input means a ')' that closed no group.
    if (pos_ != cps_.size()) return error(cps_[pos_] == ')' ? "unmatched ')'" : "unexpected character");
    return node;
  }

 private:
  bool at_end() const { return pos_ >= cps_.size(); }
  std::uint32_t peek(std::size_t ahead = 0) const {
    // Past the end this returns a value above every code point, so it equals no character the
    // parser tests for.
    return pos_ + ahead < cps_.size() ? cps_[pos_ + ahead] : 0xFFFFFFFF;
  }

  std::unexpected<Error> error(std::string_view what) const {
    return fail(fmt::format("{} at offset {}", what, pos_));
  }

  Result<Node> parse_alternation() {
    // depth_ grows once per nested group, because parse_atom re-enters here for '('; it caps the
    // recursion at 200 levels.
    if (++depth_ > 200) return error("nesting too deep");
    Node alt;
    alt.kind = Node::Kind::alt;
    for (;;) {
      auto branch = parse_concat();
      if (!branch) return branch;
      alt.children.push_back(std::move(*branch));
      if (peek() != '|') break;
      ++pos_;
    }
    --depth_;
    // A single branch is returned on its own, so "ab" yields a concat node rather than an
    // alternation of one.
    if (alt.children.size() == 1) return std::move(alt.children.front());
    return alt;
  }

  Result<Node> parse_concat() {
    Node seq;
    seq.kind = Node::Kind::concat;
    // An empty branch, such as the right side of "a|", yields a concat with no children and
    // therefore matches the empty string.
    while (!at_end() && peek() != '|' && peek() != ')') {
      auto atom = parse_atom();
      if (!atom) return atom;
      auto quantified = parse_quantifier(std::move(*atom));
      if (!quantified) return quantified;
      seq.children.push_back(std::move(*quantified));
    }
    return seq;
  }

  // Returns nullopt when no digit is present, so "{,3}" fails as an incomplete quantifier.
  std::optional<int> parse_number() {
    if (at_end() || peek() < '0' || peek() > '9') return std::nullopt;
    int value = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      value = std::min(value * 10 + static_cast<int>(peek() - '0'), kMaxRepeat + 1);
      ++pos_;
    }
    return value;
  }

  // Handles *, +, ?, {n}, {n,} and {n,m}; with no quantifier the atom comes back unchanged.
  // Example: "a{2,5}" gives min 2, max 5, while "{2,}" leaves max at -1, unbounded.
  Result<Node> parse_quantifier(Node atom) {
    int min = 0, max = -1;
    const std::size_t start = pos_;
    const std::uint32_t c = peek();
    if (c == '*') {
      ++pos_;
    } else if (c == '+') {
      min = 1;
      ++pos_;
    } else if (c == '?') {
      max = 1;
      ++pos_;
    } else if (c == '{') {
      ++pos_;
      auto lo = parse_number();
      if (!lo) return error("incomplete quantifier");
      min = *lo;
      max = *lo;
      if (peek() == ',') {
        ++pos_;
        auto hi = parse_number();
        max = hi ? *hi : -1;
      }
      if (peek() != '}') return error("incomplete quantifier");
      ++pos_;
      if (min > kMaxRepeat || max > kMaxRepeat) return error("quantifier too large");
      if (max != -1 && max < min) return error("numbers out of order in quantifier");
    } else {
      return atom;
    }
    if (atom.kind == Node::Kind::begin || atom.kind == Node::Kind::end) {
      // Rewinding makes the reported offset point at the quantifier instead of after it.
      pos_ = start;
      return error("nothing to repeat");
    }
    // Laziness changes which match is reported, never whether one exists.
    if (peek() == '?') ++pos_;
    Node repeat;
    repeat.kind = Node::Kind::repeat;
    repeat.min = min;
    repeat.max = max;
    repeat.children.push_back(std::move(atom));
    return repeat;
  }

  // A class holding exactly one code point, used for literal characters.
  static Node single(std::uint32_t c) {
    Node n;
    n.kind = Node::Kind::cls;
    n.cls.ranges.push_back({c, c});
    return n;
  }

  Result<Node> parse_atom() {
    const std::uint32_t c = peek();
    switch (c) {
      // With no captures, "(?:...)" and "(?<name>...)" both compile as plain groups; the name is
      // skipped unchecked up to '>'. Every other "(?" form, including lookbehind "(?<=" and
      // "(?<!", is rejected.
      case '(': {
        ++pos_;
        if (peek() == '?') {
          if (peek(1) == ':') {
            pos_ += 2;
          } else if (peek(1) == '<' && peek(2) != '=' && peek(2) != '!') {
            pos_ += 2;
            while (!at_end() && peek() != '>') ++pos_;
            if (at_end()) return error("invalid capture group name");
            ++pos_;
          } else {
            return error("look-around assertions are not supported");
          }
        }
        auto inner = parse_alternation();
        if (!inner) return inner;
        if (peek() != ')') return error("unterminated group");
        ++pos_;
        return inner;
      }
      case '[':
        return parse_class();
      case '.': {
        ++pos_;
        Node n;
        n.kind = Node::Kind::cls;
        n.cls.negated = true;
        // A negated class: '.' matches anything except \n, \r, U+2028 and U+2029.
        n.cls.ranges = {{'\n', '\n'}, {'\r', '\r'}, {0x2028, 0x2029}};
        return n;
      }
      case '^': {
        ++pos_;
        Node n;
        n.kind = Node::Kind::begin;
        return n;
      }
      case '$': {
        ++pos_;
        Node n;
        n.kind = Node::Kind::end;
        return n;
      }
      case '\\': {
        ++pos_;
        auto cls = parse_escape(false);
        if (!cls) return std::unexpected(cls.error());
        Node n;
        n.kind = Node::Kind::cls;
        n.cls = std::move(*cls);
        return n;
      }
      case '*':
      case '+':
      case '?':
        return error("nothing to repeat");
      case '{':
      case '}':
      case ']':
        return error("lone quantifier brackets");
      default:
        ++pos_;
        return single(c);
    }
  }

  // Reads exactly `digits` hex digits and consumes them; it stops with nullopt at the first
  // non-hex character, and the end sentinel from peek fails every test. "\x4g" therefore fails.
  std::optional<std::uint32_t> parse_hex(std::size_t digits) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const std::uint32_t h = peek();
      int v = -1;
      if (h >= '0' && h <= '9') v = static_cast<int>(h - '0');
      if (h >= 'a' && h <= 'f') v = static_cast<int>(h - 'a' + 10);
      if (h >= 'A' && h <= 'F') v = static_cast<int>(h - 'A' + 10);
      if (v < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(v);
      ++pos_;
    }
    return value;
  }

  // After a "\"; a class escape or one character.
  Result<CharClass> parse_escape(bool in_class) {
    if (at_end()) return error("\\ at end of pattern");
    const std::uint32_t c = peek();
    ++pos_;
    CharClass cls;
    const auto one = [&](std::uint32_t v) {
      cls.ranges.push_back({v, v});
      return cls;
    };
    switch (c) {
      case 'd': case 'D':
        cls.ranges = {{'0', '9'}};
        cls.negated = c == 'D';
        return cls;
      case 'w': case 'W':
        cls.ranges = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
        cls.negated = c == 'W';
        return cls;
      case 's': case 'S':
        // These ranges are written in ascending order, because contains and the complement loop in
        // parse_class both rely on sorted ranges.
        cls.ranges = {{'\t', '\r'}, {' ', ' '}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                      {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
        cls.negated = c == 'S';
        return cls;
      case 't': return one('\t');
      case 'n': return one('\n');
      case 'r': return one('\r');
      case 'v': return one('\v');
      case 'f': return one('\f');
      case '0':
        // "\0" is accepted only when no digit follows, so "\01" is an error and never an octal
        // escape.
        if (peek() >= '0' && peek() <= '9') return error("invalid decimal escape");
        return one(0);
      case 'x': {
        auto v = parse_hex(2);
        if (!v) return error("invalid escape");
        return one(*v);
      }
      case 'u': {
        if (peek() == '{') {
          ++pos_;
          std::uint32_t v = 0;
          std::size_t n = 0;
          while (!at_end() && peek() != '}') {
            auto h = parse_hex(1);
            if (!h) return error("invalid Unicode escape");
            v = v * 16 + *h;
            if (v > kMaxCodePoint) return error("invalid Unicode escape");
            ++n;
          }
          if (at_end() || n == 0) return error("invalid Unicode escape");
          ++pos_;
          return one(v);
        }
        auto v = parse_hex(4);
        if (!v) return error("invalid Unicode escape");
        return one(*v);
      }
      case 'b':
        // Inside a class, "\b" means the backspace character.
        if (in_class) return one('\b');
        return error("word boundaries are not supported");
      case 'B':
        return error("word boundaries are not supported");
      case '-':
        // "\-" is valid only inside a class.
        if (in_class) return one('-');
        return error("invalid escape");
      default:
        break;
    }
    // Only syntax characters may be escaped in Unicode mode.
    static constexpr std::string_view kSyntax = "^$\\.*+?()[]{}|/";
    if (c < 0x80 && kSyntax.find(static_cast<char>(c)) != std::string_view::npos) return one(c);
    if (c >= '1' && c <= '9') return error("back-references are not supported");
    if (c == 'k') return error("back-references are not supported");
    if (c == 'p' || c == 'P') return error("property escapes are not supported");
    return error("invalid escape");
  }

  // Every atom is flattened into one positive range list, with negated escapes complemented in
  // place, and the list is normalised; a leading '^' then negates the whole class.
  Result<Node> parse_class() {
    ++pos_;  // "["
    Node n;
    n.kind = Node::Kind::cls;
    if (peek() == '^') {
      n.cls.negated = true;
      ++pos_;
    }
    std::vector<Range> ranges;
    while (!at_end() && peek() != ']') {
      // One class atom: a character, or an escape that may be a whole class.
      const auto atom = [&]() -> Result<CharClass> {
        const std::uint32_t c = peek();
        if (c == '[') return error("nested classes are not supported");
        if ((c == '&' && peek(1) == '&') || (c == '-' && peek(1) == '-'))
          return error("class set operations are not supported");
        ++pos_;
        if (c == '\\') return parse_escape(true);
        CharClass one;
        one.ranges.push_back({c, c});
        return one;
      };
      auto first = atom();
      if (!first) return std::unexpected(first.error());
      // Only a lone code point can open a range. "[\d-z]" thus holds the digits, a literal '-' and
      // 'z'.
      const bool single_first = !first->negated && first->ranges.size() == 1 && first->ranges[0].lo == first->ranges[0].hi;
      // A '-' right before ']' is literal, so "[a-]" holds 'a' and '-'. The size check requires a
      // character after the '-'.
      if (single_first && peek() == '-' && peek(1) != ']' && pos_ + 1 < cps_.size()) {
        ++pos_;
        auto second = atom();
        if (!second) return std::unexpected(second.error());
        const bool single_second =
            !second->negated && second->ranges.size() == 1 && second->ranges[0].lo == second->ranges[0].hi;
        // A class escape cannot end a range: "[a-\d]" is an error.
        if (!single_second) return error("invalid character class");
        if (second->ranges[0].lo < first->ranges[0].lo) return error("range out of order in character class");
        ranges.push_back({first->ranges[0].lo, second->ranges[0].lo});
        continue;
      }
      if (first->negated) {
        // Complement of a sorted range list.
        std::uint32_t next = 0;
        for (const auto& r : first->ranges) {
          if (r.lo > next) ranges.push_back({next, r.lo - 1});
          next = r.hi + 1;
        }
        if (next <= kMaxCodePoint) ranges.push_back({next, kMaxCodePoint});
      } else {
        ranges.insert(ranges.end(), first->ranges.begin(), first->ranges.end());
      }
    }
    if (at_end()) return error("unterminated character class");
    ++pos_;  // "]"
    normalise(ranges);
    n.cls.ranges = std::move(ranges);
    return n;
  }

  std::vector<std::uint32_t> cps_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

// cls consumes one code point in classes[x]; split forks to x and y; jmp goes to x; begin and end
// pass only at the start or end of the input; match accepts only at the end.
enum class Op : std::uint8_t { cls, split, jmp, begin, end, match };

struct Inst {
  Op op;
  std::uint32_t x = 0;  // cls: class index; split/jmp: target
  std::uint32_t y = 0;  // split: second target
};

}  // namespace

struct Regex::Program {
  std::vector<Inst> code;
  std::vector<CharClass> classes;
};

namespace {

// Instructions are emitted in program order. Forward targets are patched once here() reaches them.
class Compiler {
 public:
  explicit Compiler(Regex::Program& program) : p_(program) {}

  Result<void> emit(const Node& n) {
    // The size check runs before every node, so a blow-up such as "(a{1000}){1000}" stops once
    // 20000 instructions are exceeded, before it reaches its full size.
    if (p_.code.size() > kMaxInstructions) return fail("regular expression too large");
    switch (n.kind) {
      case Node::Kind::empty:
        return {};
      case Node::Kind::cls:
        // A class is stored again each time it is emitted, so every copy of a repeated body has
        // its own classes entry.
        p_.classes.push_back(n.cls);
        push({Op::cls, static_cast<std::uint32_t>(p_.classes.size() - 1), 0});
        return {};
      case Node::Kind::begin:
        push({Op::begin});
        return {};
      case Node::Kind::end:
        push({Op::end});
        return {};
      case Node::Kind::concat:
        for (const auto& child : n.children)
          if (auto r = emit(child); !r) return r;
        return {};
      // For "a|b|c" the layout is: split L1,L2; L1: a; jmp E; L2: split L3,L4; L3: b; jmp E; L4:
      // c; E. The last branch needs neither split nor jump.
      case Node::Kind::alt: {
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i < n.children.size(); ++i) {
          const bool last = i + 1 == n.children.size();
          std::size_t split = 0;
          if (!last) split = push({Op::split});
          if (!last) p_.code[split].x = here();
          if (auto r = emit(n.children[i]); !r) return r;
          if (!last) {
            jumps.push_back(push({Op::jmp}));
            p_.code[split].y = here();
          }
        }
        for (auto j : jumps) p_.code[j].x = here();
        return {};
      }
      case Node::Kind::repeat: {
        const Node& body = n.children.front();
        // The body is copied min times. With no upper bound, a loop follows: split(body, exit);
        // body; jmp back to the split.
        for (int i = 0; i < n.min; ++i)
          if (auto r = emit(body); !r) return r;
        if (n.max == -1) {
          const std::size_t loop = push({Op::split});
          p_.code[loop].x = here();
          if (auto r = emit(body); !r) return r;
          push({Op::jmp, static_cast<std::uint32_t>(loop), 0});
          p_.code[loop].y = here();
          return {};
        }
        // A bounded repeat adds max - min optional copies, each guarded by a split whose y skips
        // to the end. Example: "a{2,4}" is a a split a split a, with both y targets after the
        // final a; "{0}" emits nothing.
        std::vector<std::size_t> splits;
        for (int i = n.min; i < n.max; ++i) {
          const std::size_t split = push({Op::split});
          p_.code[split].x = here();
          splits.push_back(split);
          if (auto r = emit(body); !r) return r;
        }
        for (auto s : splits) p_.code[s].y = here();
        return {};
      }
    }
    return {};
  }

  // Returns the index of the pushed instruction so callers can patch its targets; here() is the
  // index the next push will get.
  std::size_t push(Inst inst) {
    p_.code.push_back(inst);
    return p_.code.size() - 1;
  }
  std::uint32_t here() const { return static_cast<std::uint32_t>(p_.code.size()); }

 private:
  Regex::Program& p_;
};

// The set of live threads of one step, in insertion order, without duplicates.
class ThreadSet {
 public:
  // A sparse set: contains trusts an entry only if dense_ points back to it, so stale sparse_
  // values are harmless and clear() is O(1). pc must be below n, and insert assumes pc is absent.
  explicit ThreadSet(std::size_t n) : dense_(n), sparse_(n) {}
  bool contains(std::uint32_t pc) const { return sparse_[pc] < size_ && dense_[sparse_[pc]] == pc; }
  void insert(std::uint32_t pc) {
    sparse_[pc] = size_;
    dense_[size_++] = pc;
  }
  void clear() { size_ = 0; }
  std::uint32_t size() const { return size_; }
  std::uint32_t operator[](std::uint32_t i) const { return dense_[i]; }

 private:
  std::vector<std::uint32_t> dense_, sparse_;
  std::uint32_t size_ = 0;
};

}  // namespace

Result<Regex> Regex::compile(std::string_view source) {
  RegexParser parser(source);
  auto ast = parser.parse();
  if (!ast) return std::unexpected(ast.error());
  auto program = std::make_shared<Program>();
  Compiler compiler(*program);
  if (auto r = compiler.emit(*ast); !r) return std::unexpected(r.error());
  // The last emitted node is never checked inside emit, so the size is checked again before match
  // is appended.
  if (program->code.size() > kMaxInstructions) return fail("regular expression too large");
  compiler.push({Op::match});
  Regex regex;
  regex.program_ = std::move(program);
  return regex;
}

// Matching is anchored at both ends: threads start at offset 0, and match counts only at
// input.size(). An empty input is decided by the initial add alone. The loop stops early once no
// thread is live.
bool Regex::full_match(std::string_view input) const {
  const auto& code = program_->code;
  ThreadSet current(code.size()), next(code.size());
  std::vector<std::uint32_t> stack;
  bool matched = false;

  // Follows jumps, splits and assertions from pc at input offset pos.
  const auto add = [&](ThreadSet& set, std::uint32_t start, std::size_t pos) {
    stack.push_back(start);
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      if (set.contains(pc)) continue;
      set.insert(pc);
      const Inst& inst = code[pc];
      switch (inst.op) {
        case Op::jmp:
          stack.push_back(inst.x);
          break;
        case Op::split:
          // y is pushed before x, so x is explored first and its threads come earlier in the set.
          stack.push_back(inst.y);
          stack.push_back(inst.x);
          break;
        case Op::begin:
          if (pos == 0) stack.push_back(pc + 1);
          break;
        case Op::end:
          if (pos == input.size()) stack.push_back(pc + 1);
          break;
        case Op::match:
          if (pos == input.size()) matched = true;
          break;
        case Op::cls:
          break;
      }
    }
  };

  add(current, 0, 0);
  for (std::size_t i = 0; i < input.size() && current.size() != 0;) {
    const std::uint32_t c = next_code_point(input, i);
    next.clear();
    for (std::uint32_t k = 0; k < current.size(); ++k) {
      const std::uint32_t pc = current[k];
      const Inst& inst = code[pc];
      // i has already moved past c, so successors are added at the offset after it. When c is the
      // last code point, that offset equals input.size(), so a reached match counts and end
      // assertions pass.
      if (inst.op == Op::cls && program_->classes[inst.x].contains(c)) add(next, pc + 1, i);
    }
    std::swap(current, next);
  }
  return matched;
}

}  // namespace velmor::urlpattern
