// The opener's address table with the shipped access-control data: the page
// command on window main of the product origin, with the framework's access
// test and the opener's URL scope both taken from a real application context.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/opener/opener.hpp"
#include "context/app_context.hpp"
#include "framework/context_bridge.hpp"
#include "tests/components/opener/fixture.hpp"
#include "velmor/build_settings.hpp"

namespace {

using namespace velmor;
using opener::testing::Recorder;

// One row: the address sent as `url`, an optional `with` program, and whether the opener should
// accept it.
struct AddressCase {
  std::string address;
  std::optional<std::string> program;
  bool opens;
};

TEST(OpenerAddressTable, ShippedScopeOnTheProductOrigin) {
  // The scope accepts lowercase https, http, mailto and tel prefixes, even with nothing after
  // them. It refuses other letter case, a leading space, a single slash, other schemes, an empty
  // address and any row that names a program.
  const std::vector<AddressCase> cases = {
      {"https://velmor.ai/", std::nullopt, true},
      {"https://other.test/any/path?q=1#f", std::nullopt, true},
      {"http://plain.test/", std::nullopt, true},
      {"mailto:someone@example.com", std::nullopt, true},
      {"tel:+1-555-0100", std::nullopt, true},
      {"https://", std::nullopt, true},
      {"http://", std::nullopt, true},
      {"mailto:", std::nullopt, true},
      {"tel:", std::nullopt, true},
      {"HTTPS://other.test/", std::nullopt, false},
      {"Mailto:x@y.test", std::nullopt, false},
      {" https://other.test/", std::nullopt, false},
      {"https:/other.test/", std::nullopt, false},
      {"ftp://files.test/", std::nullopt, false},
      {"file:///etc/passwd", std::nullopt, false},
      {"data:text/html,hi", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"", std::nullopt, false},
      {"https://other.test/", std::string("firefox"), false},
  };
  Recorder recorder;
  std::vector<framework::headless::Reply> replies;
  // The page origin is the product's own https root, so the access check passes and only the
  // opener's URL scope decides each row.
  const std::string page = "https://" + std::string(build::product_host) + "/";
  opener::testing::run_app({recorder.system(), nullptr}, framework::from_app_context(context::build_app_context({})),
                           page,
                           [&](framework::headless::Engine& e, const std::string& key, const framework::AppHandle&) {
                             for (const auto& c : cases) {
                               nlohmann::json args{{"url", c.address}};
                               // `with` is sent only when a program is given, so the other rows
                               // test the address alone.
                               if (c.program) args["with"] = *c.program;
                               replies.push_back(e.call("main", key, "plugin:opener|open_url", args, page));
                             }
                           });
  ASSERT_EQ(replies.size(), cases.size());
  std::vector<std::string> expected_opened;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("address \"" + c.address + "\"");
    EXPECT_EQ(replies[i].ok, c.opens);
    // An accepted address replies with null and is recorded. A refused one replies with a message
    // naming the address and, when there is one, the program.
    if (c.opens) {
      expected_opened.push_back(c.address);
      EXPECT_EQ(replies[i].value, nullptr);
    } else {
      EXPECT_EQ(replies[i].value,
                "Not allowed to open url " + c.address + (c.program ? " with " + *c.program : std::string()));
    }
  }
  // Equal vectors show that only accepted addresses reached the system, each once and in table
  // order.
  EXPECT_EQ(recorder.opened, expected_opened);
}

TEST(OpenerAddressTable, OtherOriginsAreRefusedBeforeTheScope) {
  Recorder recorder;
  const std::string host(build::product_host);
  // Granted: the product host over https and its subdomains. Refused: plain http, a host that only
  // begins with the product host, and a host that ends with its text but without a dot before it.
  const std::vector<std::pair<std::string, bool>> origins = {
      {"https://" + host + "/", true},      {"https://a." + host + "/x", true},
      {"http://" + host + "/", false},      {"https://" + host + ".evil.test/", false},
      {"https://evil" + host + "/", false},
  };
  std::vector<framework::headless::Reply> replies;
  opener::testing::run_app({recorder.system(), nullptr}, framework::from_app_context(context::build_app_context({})),
                           "https://" + host + "/",
                           [&](framework::headless::Engine& e, const std::string& key, const framework::AppHandle&) {
                             for (const auto& [origin, granted] : origins) {
                               replies.push_back(e.call("main", key, "plugin:opener|open_url",
                                                        nlohmann::json{{"url", "https://x.test/"}}, origin));
                             }
                           });
  // Every call must get a reply, whether it is refused or not.
  ASSERT_EQ(replies.size(), origins.size());
  for (std::size_t i = 0; i < origins.size(); ++i) {
    SCOPED_TRACE(origins[i].first);
    EXPECT_EQ(replies[i].ok, origins[i].second);
    if (!origins[i].second) {
      EXPECT_EQ(replies[i].value, "Command plugin:opener|open_url not allowed by ACL");
    }
  }
  // Only the two granted origins reach the system.
  EXPECT_EQ(recorder.opened.size(), 2u);
}

}  // namespace
