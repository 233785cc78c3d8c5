/*
 * Tests for `check_installer_signature` against real key and signature files made by the minisign
 * tool. A suite fixture makes them once: a body file, two keys, and signatures of the body in both
 * modes and by the other key. The tests then change those texts line by line, or record by record
 * through a Base64 decode, edit and encode. They compare the exact error texts
 * `verification_failed`, `unsupported_algorithm`, `invalid_encoding` and `different_key`. Both
 * files are passed wrapped in Base64, as the settings carry them.
 */
#include "lib/minisign/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "tests/lib/minisign/minisign_tool.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::minisign {
namespace {

using test_support::b64;
using test_support::MinisignKey;
using test_support::TempFolder;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Splits on "\n" only, so a "\r" stays at the end of its line. A final line without "\n" is kept,
// and no empty line is added after a trailing "\n".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Puts `end` after every line, the last one included, so splitting and joining again gives back a
// text ending in `end`.
std::string join_lines(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

// Base64 line `index` decoded, changed by `edit`, encoded again.
std::string edit_record(const std::string& file, std::size_t index,
                        const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  auto lines = split_lines(file);
  // `at` throws when the file has fewer lines than `index`.
  auto record = base64::decode(lines.at(index));
  EXPECT_TRUE(record);
  edit(*record);
  lines[index] = base64::encode(*record);
  return join_lines(lines);
}

class SignedFiles : public testing::Test {
 protected:
  // Runs once for the whole suite. An exception cannot fail a test from here, so its text is kept
  // and each test's SetUp reports it.
  static void SetUpTestSuite() {
    try {
      dir_ = new TempFolder();
      key_ = new MinisignKey(dir_->path(), "release");
      other_ = new MinisignKey(dir_->path(), "other");
      body_ = "MZ installer bytes \x01\x02\x03 and more";
      test_support::write_file(dir_->path() / "setup.exe", body_);
      // Both modes sign the same body with the same trusted comment; only the signature by the
      // other key uses the tool's default comment.
      prehashed_ = new std::string(key_->sign(dir_->path() / "setup.exe", false, "timestamp:1 file:setup.exe"));
      legacy_ = new std::string(key_->sign(dir_->path() / "setup.exe", true, "timestamp:1 file:setup.exe"));
      by_other_ = new std::string(other_->sign(dir_->path() / "setup.exe", false));
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  void SetUp() override {
    // FAIL in SetUp stops the test before its body runs.
    if (!setup_error_.empty()) FAIL() << "fixture: " << setup_error_;
  }
  // Deleting a null pointer does nothing, so this is sound even when SetUp stopped partway. The
  // folder goes last, after the keys made inside it.
  static void TearDownTestSuite() {
    delete prehashed_;
    delete legacy_;
    delete by_other_;
    delete other_;
    delete key_;
    delete dir_;
  }

  // Wraps both texts in Base64, the form the checker takes them in.
  static Result<void> check(const std::string& body, const std::string& sig_file, const std::string& key_file) {
    return check_installer_signature(bytes_of(body), b64(sig_file), b64(key_file));
  }

  static inline std::string setup_error_;
  static inline TempFolder* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
  static inline std::string body_;
  static inline std::string* prehashed_ = nullptr;
  static inline std::string* legacy_ = nullptr;
  static inline std::string* by_other_ = nullptr;
};

TEST_F(SignedFiles, BothModesVerify) {
  EXPECT_EQ(split_lines(*prehashed_).at(1).substr(0, 2), "RU");  // "ED" record
  EXPECT_EQ(split_lines(*legacy_).at(1).substr(0, 2), "RW");     // "Ed" record
  for (const std::string* sig : {prehashed_, legacy_}) {
    auto result = check(body_, *sig, key_->public_file());
    EXPECT_TRUE(result) << result.error().text;
  }
}

// Lines are: 0 untrusted comment, 1 signature record, 2 trusted comment, 3 global signature. The
// trusted comment is covered by the global signature, so changing it fails verification; the
// untrusted comment is not covered.
TEST_F(SignedFiles, VerdictsOnChangedFiles) {
  struct Case {
    std::string name;
    // Maps the tool's signature text to the text under test.
    std::function<std::string(const std::string&)> signature;  // from the original signature file
    std::string body;
    std::string expected_error;  // empty: verifies
  };
  const std::string tampered_body = body_ + "!";
  const std::vector<Case> cases = {
      {"tampered body", [](const std::string& s) { return s; }, tampered_body, std::string(verification_failed)},
      {"tampered trusted comment",
       [](const std::string& s) {
         auto lines = split_lines(s);
         lines[2] += "x";
         return join_lines(lines);
       },
       body_, std::string(verification_failed)},
      {"tampered untrusted comment",
       [](const std::string& s) {
         auto lines = split_lines(s);
         lines[0] = "untrusted comment: anything at all";
         return join_lines(lines);
       },
       body_, ""},
      {"CR LF line ends", [](const std::string& s) { return join_lines(split_lines(s), "\r\n"); }, body_, ""},
      {"no line end after the last line",
       [](const std::string& s) {
         auto t = s;
         t.pop_back();
         return t;
       },
       body_, ""},
      {"lines after the fourth are ignored", [](const std::string& s) { return s + "fifth line\n\nseventh\n"; }, body_,
       ""},
      {"signature bytes flipped", [](const std::string& s) { return edit_record(s, 1, [](auto& r) { r[20] ^= 1; }); },
       body_, std::string(verification_failed)},
      {"global signature flipped", [](const std::string& s) { return edit_record(s, 3, [](auto& r) { r[0] ^= 1; }); },
       body_, std::string(verification_failed)},
      {"algorithm Ex", [](const std::string& s) { return edit_record(s, 1, [](auto& r) { r[1] = 'x'; }); }, body_,
       std::string(unsupported_algorithm)},
      {"algorithm xd", [](const std::string& s) { return edit_record(s, 1, [](auto& r) { r[0] = 'e'; }); }, body_,
       std::string(unsupported_algorithm)},
      {"record one byte short", [](const std::string& s) { return edit_record(s, 1, [](auto& r) { r.pop_back(); }); },
       body_, std::string(invalid_encoding)},
      {"global signature one byte long",
       [](const std::string& s) { return edit_record(s, 3, [](auto& r) { r.push_back(0); }); }, body_,
       std::string(invalid_encoding)},
      {"third line without the prefix",
       [](const std::string& s) {
         auto lines = split_lines(s);
         // The line must start with the prefix the tool writes; dropping the space after the colon
         // is enough to refuse it.
         lines[2] = "trusted comment:x";
         return join_lines(lines);
       },
       body_, std::string(invalid_encoding)},
      {"fourth line missing",
       [](const std::string& s) {
         auto lines = split_lines(s);
         // Removes the last line, the global signature, since `split_lines` adds no empty line
         // after the final "\n".
         lines.pop_back();
         return join_lines(lines);
       },
       body_, std::string(invalid_encoding)},
      {"record line not Base64",
       [](const std::string& s) {
         auto lines = split_lines(s);
         // A leading space is not a Base64 character, so the record line cannot be decoded.
         lines[1] = " " + lines[1];
         return join_lines(lines);
       },
       body_, std::string(invalid_encoding)},
      {"empty file", [](const std::string&) { return std::string(); }, body_, std::string(invalid_encoding)},
  };
  // Each case runs against both the prehashed and the legacy signature.
  for (const std::string* original : {prehashed_, legacy_}) {
    for (const auto& c : cases) {
      auto result = check(c.body, c.signature(*original), key_->public_file());
      if (c.expected_error.empty()) {
        EXPECT_TRUE(result) << c.name << ": " << result.error().text;
      } else {
        // ASSERT stops the test at the first case that verifies when it should not.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().text, c.expected_error) << c.name;
      }
    }
  }
}

TEST_F(SignedFiles, AnotherKeyIsRefusedBeforeAnyVerification) {
  auto result = check(body_, *by_other_, key_->public_file());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, different_key);
  // Garbage signature bytes still give the key message: the id is compared first.
  const std::string garbage = edit_record(*by_other_, 1, [](auto& r) { std::fill(r.begin() + 10, r.end(), 0xFF); });
  result = check(body_, garbage, key_->public_file());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, different_key);
}

TEST_F(SignedFiles, KeyFileRules) {
  const std::string key = key_->public_file();
  struct Case {
    std::string name;
    std::string key_file;
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"as written by minisign", key, ""},
      {"CR LF", join_lines(split_lines(key), "\r\n"), ""},
      {"algorithm ED in the key record", edit_record(key, 1, [](auto& r) { r[1] = 'D'; }), ""},
      {"algorithm Eb", edit_record(key, 1, [](auto& r) { r[1] = 'b'; }), std::string(unsupported_algorithm)},
      {"one line only", split_lines(key)[0] + "\n", std::string(invalid_encoding)},
      {"text after the key", split_lines(key)[0] + "\n" + split_lines(key)[1] + " trailing\n",
       std::string(invalid_encoding)},
      {"record too long", edit_record(key, 1, [](auto& r) { r.push_back(1); }), std::string(invalid_encoding)},
      {"other key's file", other_->public_file(), std::string(different_key)},
  };
  for (const auto& c : cases) {
    // Every row checks the same prehashed signature made by `key_`, so only the key file varies.
    auto result = check(body_, *prehashed_, c.key_file);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().text;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().text, c.expected_error) << c.name;
    }
  }
}

TEST_F(SignedFiles, OuterWrapping) {
  const auto body = bytes_of(body_);
  const std::string pubkey = b64(key_->public_file());

  // The manifest carries the signature file itself: the Base64 decoder refuses it.
  auto raw = check_installer_signature(body, *prehashed_, pubkey);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().text, base64::decode(*prehashed_).error().text);

  // The key text is checked before the signature text.
  auto both_bad = check_installer_signature(body, "!!!!", "????");
  ASSERT_FALSE(both_bad);
  EXPECT_EQ(both_bad.error().text, base64::decode("????").error().text);

  // Decoded bytes that are not UTF-8: the message repeats the offending text.
  const std::string not_utf8 = b64(std::string("\xff\xfe untrusted\n"));
  auto bad_sig = check_installer_signature(body, not_utf8, pubkey);
  ASSERT_FALSE(bad_sig);
  EXPECT_NE(bad_sig.error().text.find(not_utf8), std::string::npos) << bad_sig.error().text;
  auto bad_key = check_installer_signature(body, b64(*prehashed_), not_utf8);
  ASSERT_FALSE(bad_key);
  EXPECT_NE(bad_key.error().text.find(not_utf8), std::string::npos);
  EXPECT_NE(bad_key.error().text.find("UTF-8"), std::string::npos);
}

TEST(Minisign, BuiltInKeyIsAPublicKeyFile) {
  // `build::update_pubkey` is the key compiled into the program. Once its Base64 layer is removed,
  // it must parse as a public-key file with algorithm "Ed".
  auto text = decode_outer_text(build::update_pubkey);
  ASSERT_TRUE(text) << text.error().text;
  auto key = parse_public_key_file(*text);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(key->algorithm[0], 'E');
  EXPECT_EQ(key->algorithm[1], 'd');
}

TEST(Minisign, EmptyBodySignedByTheTool) {
  TempFolder dir;
  MinisignKey key(dir.path(), "k");
  test_support::write_file(dir.path() / "empty", "");
  for (bool legacy : {false, true}) {
    const std::string sig = key.sign(dir.path() / "empty", legacy);
    // An empty byte body, with the key already in its settings form; both modes must verify it.
    auto result = check_installer_signature({}, b64(sig), key.pubkey_text());
    EXPECT_TRUE(result) << (legacy ? "legacy: " : "prehashed: ") << result.error().text;
  }
}

}  // namespace
}  // namespace velmor::minisign
