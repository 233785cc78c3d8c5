#pragma once

#include <optional>
#include <string_view>

#include "context/permissions/access_control.hpp"
#include "lib/core/error.hpp"

namespace velmor::permissions {

// The opener's address test for `open_url`: the address text exactly as the
// page sent it against the opener's component scope. Refusal: "Not allowed to
// open url <address>", followed by " with <program>" when a program is named.
// The scope's typed form is made once, on first use, in the component scope
// cache.
velmor::Result<void> check_open_url(const AccessControl& acl, std::string_view address,
                                    std::optional<std::string_view> program);

}  // namespace velmor::permissions
