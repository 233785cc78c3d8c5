/*
 * Tests two download rules. In these cases downloads_instead saves a response that cannot be shown
 * when its status is 2xx other than 204 and 205. cut_short reports a short body when there is no
 * encoding or the encoding is identity in any case, and the received count differs from an
 * announced length that is neither 0 nor the largest uint64.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/gtk/download_checks.hpp"

namespace velmor::framework::gtk {
namespace {

TEST(DownloadsInstead, SavesAResponseThatCannotBeShownUnlessItIsAnErrorOrEmpty) {
  struct Case {
    bool shown;
    unsigned status;
    bool saved;
  };
  const std::vector<Case> cases = {
      {true, 200, false},  {true, 0, false},    {false, 0, true},    {false, 200, true},  {false, 201, true},
      {false, 203, true},  {false, 204, false}, {false, 205, false}, {false, 206, true},  {false, 299, true},
      {false, 300, false}, {false, 304, false}, {false, 404, false}, {false, 500, false}, {false, 199, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloads_instead(c.shown, c.status), c.saved) << "shown " << c.shown << ", status " << c.status;
  }
}

TEST(CutShort, AnIdentityBodyOtherThanItsAnnouncedLengthCameShort) {
  // The largest uint64 counts as no known length, like 0, so nothing is compared.
  constexpr std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    std::uint64_t announced;
    std::optional<std::string_view> encoding;
    std::uint64_t received;
    bool short_of_it;
  };
  // For gzip and br the announced length counts encoded bytes, so no comparison is made: 4000
  // received against 1000 announced is not short, and 10 is not short either.
  const std::vector<Case> cases = {
      {"all of it", 1000, std::nullopt, 1000, false},
      {"less", 1000, std::nullopt, 999, true},
      {"nothing of it", 1000, std::nullopt, 0, true},
      {"more than announced", 1000, std::nullopt, 1001, true},
      {"no length announced", 0, std::nullopt, 12, false},
      {"length unknown", unknown, std::nullopt, 12, false},
      {"identity, less", 1000, "identity", 10, true},
      {"identity in capitals, less", 1000, "IDENTITY", 10, true},
      {"gzip: the length is the encoded one's", 1000, "gzip", 4000, false},
      {"br, less", 1000, "br", 10, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_short(c.announced, c.encoding, c.received), c.short_of_it) << c.name;
  }
}

}  // namespace
}  // namespace velmor::framework::gtk
