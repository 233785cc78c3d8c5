#include "lib/base64/base64.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Rejected {
  std::string input;
  std::string error;
};

std::ostream& operator<<(std::ostream& os, const Rejected& r) { return os << '"' << r.input << '"'; }

class DecodeRejects : public testing::TestWithParam<Rejected> {};

TEST_P(DecodeRejects, WithExactText) {
  const auto result = decode(GetParam().input);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, GetParam().error);
}

const std::string seventy_six(76, 'A');

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeRejects,
    testing::Values(
        // A line break where a wrapping encoder puts it.
        Rejected{seventy_six + "\nAAAA", "Invalid symbol 10, offset 76."},
        // Length 4k+1 ending in a stray byte: the last byte wins over earlier ones.
        Rejected{"AAAA\n", "Invalid symbol 10, offset 4."}, Rejected{"A-AAAAAA\n", "Invalid symbol 10, offset 8."},
        Rejected{"-", "Invalid symbol 45, offset 0."},
        // Length 4k+1 ending in "=" or a symbol: the ordinary order applies.
        Rejected{"A-AAAAAA=", "Invalid symbol 45, offset 1."}, Rejected{"A-AAAAAAA", "Invalid symbol 45, offset 1."},
        // A data-URL prefix stops at the colon.
        Rejected{"data:text/plain;base64,SGk=", "Invalid symbol 58, offset 4."},
        // URL-safe alphabet.
        Rejected{"ab-d", "Invalid symbol 45, offset 2."}, Rejected{"abcdab_d", "Invalid symbol 95, offset 6."},
        Rejected{"QUJD RUZH", "Invalid symbol 32, offset 4."},
        // Groups before the final one are taken four bytes at a time: the
        // offending byte is found at its own place in its group.
        Rejected{"QUJDQU-DQUJD", "Invalid symbol 45, offset 6."},
        Rejected{"QUJDQUJ\x80QUJD", "Invalid symbol 128, offset 7."},
        Rejected{"QUJDQUJDQ\x01J_QUJD", "Invalid symbol 1, offset 9."},
        Rejected{"QUJ=QUJD", "Invalid symbol 61, offset 3."},
        // Bytes outside ASCII report their first UTF-8 byte.
        Rejected{"QUJD\xC3\xA9QQ==", "Invalid symbol 195, offset 4."},
        Rejected{"Q\xFFQ=", "Invalid symbol 255, offset 1."},
        // "=" before the final group.
        Rejected{"QQ==QUJD", "Invalid symbol 61, offset 2."}, Rejected{"=AAAAAAA", "Invalid symbol 61, offset 0."},
        // "=" in the first or second place of the final group.
        Rejected{"=", "Invalid symbol 61, offset 0."}, Rejected{"====", "Invalid symbol 61, offset 0."},
        Rejected{"Q===", "Invalid symbol 61, offset 1."}, Rejected{"QUJDQ=", "Invalid symbol 61, offset 5."},
        Rejected{"QUJD=", "Invalid symbol 61, offset 4."},
        // Something after padding is reported at the first "=".
        Rejected{"QQ=A", "Invalid symbol 61, offset 2."}, Rejected{"QQ=\n", "Invalid symbol 61, offset 2."},
        Rejected{"QUJDQUI=Q", "Invalid symbol 61, offset 7."},
        // A stray byte inside the final group.
        Rejected{"QUJDQU\n=", "Invalid symbol 10, offset 6."}, Rejected{"QU.", "Invalid symbol 46, offset 2."},
        // A lone final symbol.
        Rejected{"A", "Invalid input length: 1"}, Rejected{"AAAAA", "Invalid input length: 5"},
        // Symbols and padding not a whole group.
        Rejected{"QQ", "Invalid padding"}, Rejected{"QUJ", "Invalid padding"}, Rejected{"QUJDQQ", "Invalid padding"},
        Rejected{"QQ=", "Invalid padding"}, Rejected{"QUJDQQ=", "Invalid padding"},
        // Non-zero bits that belong to no byte.
        Rejected{"QR==", "Invalid last symbol 82, offset 1."},
        Rejected{"QUJDQR==", "Invalid last symbol 82, offset 5."},
        Rejected{"QUJ=", "Invalid last symbol 74, offset 2."},
        Rejected{"QUI/QUF=", "Invalid last symbol 70, offset 6."}));

struct Accepted {
  std::string input;
  std::string bytes;
};

std::ostream& operator<<(std::ostream& os, const Accepted& a) { return os << '"' << a.input << '"'; }

class DecodeAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(DecodeAccepts, AndEncodesBack) {
  const auto result = decode(GetParam().input);
  ASSERT_TRUE(result.has_value()) << result.error().text;
  EXPECT_EQ(*result, bytes_of(GetParam().bytes));
  EXPECT_EQ(encode(*result), GetParam().input);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeAccepts,
                         testing::Values(Accepted{"", ""}, Accepted{"QQ==", "A"}, Accepted{"QUI=", "AB"},
                                         Accepted{"QUJD", "ABC"}, Accepted{"Zm9vYmFy", "foobar"},
                                         Accepted{"Zm9vYg==", "foob"}, Accepted{"Zm9vYmE=", "fooba"},
                                         Accepted{"+/+/", "\xFB\xFF\xBF"}, Accepted{"AAAA", std::string(3, '\0')}));

TEST(Base64, EveryByteValueRoundTripsAtEveryTailLength) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(255 - i));
  for (std::size_t cut = 0; cut < 4; ++cut) {
    const std::span<const std::uint8_t> part(all.data(), all.size() - cut);
    const std::string text = encode(part);
    EXPECT_EQ(text.size() % 4, 0U);
    const auto back = decode(text);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_TRUE(std::equal(back->begin(), back->end(), part.begin(), part.end()));
  }
}

TEST(Base64, EncodesTheKnownVectors) {
  EXPECT_EQ(encode(bytes_of("f")), "Zg==");
  EXPECT_EQ(encode(bytes_of("fo")), "Zm8=");
  EXPECT_EQ(encode(bytes_of("foo")), "Zm9v");
  EXPECT_EQ(encode(bytes_of("")), "");
}

}  // namespace
}  // namespace velmor::base64
