#pragma once

// The process's secret as the endpoint finds it in a request's Content-Type.

#include <string_view>

namespace velmor::framework::gtk {

// The Content-Type parameter that carries the secret.
inline constexpr std::string_view secret_parameter = "key";

// Whether the Content-Type holds the secret as its parameter.
bool holds_secret(const char* content_type, std::string_view secret);

}  // namespace velmor::framework::gtk
