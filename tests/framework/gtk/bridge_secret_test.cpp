/*
 * Checks holds_secret, which reads a Content-Type header and decides whether its key parameter
 * carries exactly the expected secret. In these cases the parameter name matches in any case and
 * with spaces around it, the value must equal the secret byte for byte and unquoted, and only the
 * first key parameter counts.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/bridge_secret.hpp"

namespace velmor::framework::gtk {
namespace {

TEST(HoldsSecret, TakesOnlyTheExactSecretInTheKeyParameter) {
  const std::string secret = "0f1e2d3c";
  struct Case {
    std::optional<std::string> content_type;
    bool holds;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false},
      {"", false},
      {"text/plain", false},
      {"text/plain;key=0f1e2d3c", true},
      {"text/plain; key=0f1e2d3c", true},
      {"text/plain ;  KEY=0f1e2d3c  ; charset=utf-8", true},
      {"text/plain; charset=utf-8; Key=0f1e2d3c", true},
      {"text/plain; key=0f1e2d3", false},    // a prefix of it
      {"text/plain; key=0f1e2d3c0", false},  // longer
      {"text/plain; key=0F1E2D3C", false},   // the value's case counts
      {"text/plain; key=", false},
      {"text/plain; key", false},
      {"text/plain; ke=0f1e2d3c", false},
      {"text/plain; keys=0f1e2d3c", false},
      {"text/plain; xkey=0f1e2d3c", false},
      {"text/plain; key=\"0f1e2d3c\"", false},
      {"text/plain; secret=key=0f1e2d3c", false},
      // Only the first key parameter is read: a page cannot add guesses.
      {"text/plain; key=guess; key=0f1e2d3c", false},
  };
  for (const auto& c : cases) {
    // An absent header is passed as a null pointer, which must give false.
    EXPECT_EQ(holds_secret(c.content_type ? c.content_type->c_str() : nullptr, secret), c.holds)
        << (c.content_type ? *c.content_type : "(no Content-Type)");
  }
}

}  // namespace
}  // namespace velmor::framework::gtk
