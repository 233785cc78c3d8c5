#include <gtest/gtest.h>

#include "lib/url/url.hpp"

TEST(Url, Placeholder) {}
