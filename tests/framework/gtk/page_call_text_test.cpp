/*
 * Checks the three steps that turn a page's call text into an IncomingCall. read_head checks the
 * head object and reports its kind. take_body stores the body according to that kind, and
 * decode_base64 turns byte bodies into raw bytes. Each test builds its input inline and checks the
 * call's fields directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/engine.hpp"
#include "framework/gtk/page_call_text.hpp"

namespace velmor::framework::gtk {
namespace {

TEST(ReadHead, TakesAnObjectWithStringKeyCommandAndAKnownKind) {
  // Each case pairs a head text with whether read_head accepts it and the kind it must leave in
  // its out-parameter. The kind is checked even on rejection: "text" and "JSON" are written out
  // before being refused as unknown, while a missing or non-string kind leaves it empty.
  struct Case {
    std::string text;
    bool taken;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"key":"k","cmd":"greet","kind":"json"})", true, "json"},
      {R"({"key":"k","cmd":"greet","kind":"bytes"})", true, "bytes"},
      {R"({"key":"k","cmd":"greet","kind":"text"})", false, "text"},
      {R"({"key":"k","cmd":"greet","kind":"JSON"})", false, "JSON"},
      {R"({"key":"k","cmd":"greet"})", false, ""},
      {R"({"cmd":"greet","kind":"json"})", false, ""},
      {R"({"key":"k","kind":"json"})", false, ""},
      {R"({"key":7,"cmd":"greet","kind":"json"})", false, ""},
      {R"({"key":"k","cmd":["greet"],"kind":"json"})", false, ""},
      {R"({"key":"k","cmd":"greet","kind":null})", false, ""},
      {R"(["k","greet","json"])", false, ""},
      {R"("head")", false, ""},
      {R"({"key":"k","cmd":"greet","kind":"json")", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    IncomingCall call;
    std::string kind;
    EXPECT_EQ(read_head(c.text, call, kind), c.taken) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    // Key and command are only compared when the head is taken, since a rejected head makes no
    // promise about them.
    if (c.taken) {
      EXPECT_EQ(call.key, "k") << c.text;
      EXPECT_EQ(call.command, "greet") << c.text;
    }
  }
}

TEST(TakeBody, KeepsAJsonTextInItsBufferAndDecodesBytes) {
  {
    IncomingCall call;
    // The buffer is shared so the json body can point into it rather than copy it. The body must
    // refer to the very same bytes and hold the buffer as its owner.
    auto buffer = std::make_shared<std::string>(R"({"name":"Ada"})");
    take_body(call, "json", buffer, *buffer);
    ASSERT_TRUE(call.json_text.has_value());
    EXPECT_EQ(call.json_text->text, *buffer);
    EXPECT_EQ(call.json_text->text.data(), buffer->data()) << "the text is not copied";
    EXPECT_EQ(call.json_text->owner, buffer);
  }
  {
    IncomingCall call;
    // A bytes body needs no owner, so a null buffer is passed. It is decoded into the body variant
    // and leaves json_text empty.
    take_body(call, "bytes", nullptr, "AAH/gA==");
    EXPECT_FALSE(call.json_text.has_value());
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(call.body));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(call.body), (std::vector<std::uint8_t>{0x00, 0x01, 0xff, 0x80}));
  }
}

TEST(DecodeBase64, DecodesEveryLengthOfTheLastGroup) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  // The cases end in two, one and no padding characters, and include bytes at or above 0x80.
  const std::vector<Case> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjZA==", "abcd"},
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"/+8=", "\xff\xef"},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> decoded = decode_base64(c.text);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace velmor::framework::gtk
