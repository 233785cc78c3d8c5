/*
 * Tests spelling_candidates, which takes a null-terminated list of locale names and keeps the
 * language codes to try for spelling.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/profile.hpp"

namespace velmor::framework::gtk {
namespace {

TEST(SpellingCandidates, TakesTheLocaleLanguagesInOrderWithoutEncodingOrModifier) {
  struct Case {
    std::vector<const char*> names;
    std::vector<std::string> codes;
  };
  // Encoding and modifier suffixes are cut off, and repeats drop out in first-seen order. C, POSIX
  // and names left empty after cutting are skipped; a null list gives nothing.
  const std::vector<Case> cases = {
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C", nullptr}, {"en_US", "en"}},
      {{"de_DE.UTF-8@euro", "de_DE.UTF-8", "de_DE@euro", "de_DE", "de", "C", nullptr}, {"de_DE", "de"}},
      {{"pt_BR", "pt", "en_GB", "en", "C", nullptr}, {"pt_BR", "pt", "en_GB", "en"}},
      {{"C.UTF-8", "C", nullptr}, {}},
      {{"POSIX", nullptr}, {}},
      {{"", ".UTF-8", "@euro", nullptr}, {}},
      {{nullptr}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spelling_candidates(c.names.data()), c.codes) << c.names.front();
  }
  EXPECT_TRUE(spelling_candidates(nullptr).empty());
}

}  // namespace
}  // namespace velmor::framework::gtk
