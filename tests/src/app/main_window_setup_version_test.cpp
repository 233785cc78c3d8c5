/*
 * Checks that user_agent keeps its own version 1.1.2 in a build whose build::version is 9.8.7.
 */
#include <gtest/gtest.h>

#include "src/app/main_window_setup.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::shell {
namespace {

TEST(UserAgent, KeepsItsVersionInABuildOfAnotherVersion) {
  ASSERT_EQ(build::version, "9.8.7");
  EXPECT_EQ(user_agent(), "Mozilla/5.0 (Windows) AppleWebKit/537.36 VelmorDesktop/1.1.2");
}

}  // namespace
}  // namespace velmor::shell
