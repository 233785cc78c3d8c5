#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/component.hpp"
#include "framework/page_call.hpp"
#include "lib/core/error.hpp"

namespace velmor::opener {

inline constexpr std::string_view component_name = "opener";
inline constexpr std::string_view path_missing_text = "path doesn't exist";

// The address test of the page command open_url (the opener's URL scope):
// ok, or the refusal text.
using ScopeTest = std::function<Result<void>(std::string_view address, std::optional<std::string_view> program)>;

// What the opener asks of the system; the platform's services unless a test
// puts recorders in.
struct System {
  std::function<Result<void>(std::string_view address)> open;
  std::function<Result<void>(const std::filesystem::path& path)> reveal;
};
System system_services();

// The opener's shared state, managed by the application from the component's
// setup on.
class Opener {
 public:
  explicit Opener(System system);

  // Opens `address` with the system's default handler for it. For native
  // callers: no scope test.
  Result<void> open_url(std::string_view address) const;
  // Shows `path` selected in its folder; "path doesn't exist" when nothing is there.
  Result<void> reveal_item_in_dir(const std::filesystem::path& path) const;

 private:
  System system_;
};

struct Options {
  System system = system_services();
  // Empty: the application context's scope decides; with neither, every
  // address is refused.
  ScopeTest scope;
};

// Component "opener": ExternalLinkScript in main frames, the shared state
// created at setup, and the page commands open_url and reveal_item_in_dir.
framework::Component component(Options options = {});

// The page commands as the component answers them; false for a command it
// does not have.
bool handle_command(const Opener& opener, const ScopeTest& scope, framework::PageCall& call);

// Native access through the application's state; a fatal error when the
// component is not registered.
Result<void> open_url(const framework::AppHandle& app, std::string_view address);
Result<void> reveal_item_in_dir(const framework::AppHandle& app, const std::filesystem::path& path);

// ExternalLinkScript: primary clicks on links with target "_blank", or with
// Ctrl or Shift held, go to open_url when they are http:, https:, mailto: or
// tel: addresses.
const std::string& external_link_script();

}  // namespace velmor::opener
