/*
 * Implements the opener component's two page commands, open_url and reveal_item_in_dir. Each reads
 * its JSON arguments and calls a System whose two functions default to the platform's handlers;
 * open_url first passes a scope test. component() adds the external-link page script and stores an
 * Opener in the application's managed state at setup. On each command it takes that state and a
 * scope, the one from the options or else the context's open_url_scope. The free open_url and
 * reveal_item_in_dir reach the same Opener for native callers, with no scope test.
 */
#include "components/opener/opener.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "framework/app.hpp"
#include "lib/json/arguments.hpp"
#include "framework/app_handle.hpp"
#include "framework/page_bridge.hpp"
#include "platform/desktop.hpp"
#include "platform/path_text.hpp"

namespace velmor::opener {
namespace {

// The command names as they arrive in PageCall::command, compared in handle_command.
constexpr std::string_view open_url_command = "open_url";
constexpr std::string_view reveal_command = "reveal_item_in_dir";

// A string member `key`; an optional one that is absent or null gives nothing.
Result<std::optional<std::string>> string_member(const framework::InvokeBody& args, std::string_view command,
                                                 std::string_view key, bool required) {
  // For an optional key, a JSON body that is not an object, a missing key or a null value gives no
  // value. An argument body that is not JSON at all still goes on to the required reader.
  if (!required) {
    const auto* value = std::get_if<nlohmann::json>(&args);
    if (value != nullptr) {
      if (!value->is_object()) return std::optional<std::string>();
      const auto found = value->find(std::string(key));
      if (found == value->end() || found->is_null()) return std::optional<std::string>();
    }
  }
  // Required keys, and optional ones that are present, go through json::required_string, whose
  // error names the command and the key.
  auto text = json::required_string(args, command, key);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<void> handle_open_url(const Opener& opener, const ScopeTest& scope, const framework::PageCall& call) {
  auto address = string_member(call.args, open_url_command, "url", true);
  if (!address) return std::unexpected(address.error());
  auto program = string_member(call.args, open_url_command, "with", false);
  if (!program) return std::unexpected(program.error());
  // `named` views the string inside `program`, which lives until the function returns.
  std::optional<std::string_view> named;
  if (*program) named = **program;
  // No scope at all refuses, as an empty allow list would.
  auto allowed = scope ? scope(**address, named)
                       : fail("Not allowed to open url " + **address + (named ? " with " + **program : std::string()));
  // A refused address returns the scope's own error text unchanged.
  if (!allowed) return allowed;
  // A chosen program is checked by the scope first, so an address allowed with "with" still fails
  // here. Only a call without a program goes on to open.
  if (named) return fail("opening an address with a chosen program is not supported");
  return opener.open_url(**address);
}

Result<void> handle_reveal(const Opener& opener, const framework::PageCall& call) {
  auto path = string_member(call.args, reveal_command, "path", true);
  if (!path) return std::unexpected(path.error());
  // The page sends UTF-8 text, which path_from_utf8 turns into a native path before the existence
  // check.
  return opener.reveal_item_in_dir(platform::path_from_utf8(**path));
}

}  // namespace

System system_services() {
  return System{[](std::string_view address) { return platform::open_with_default_handler(address); },
                [](const std::filesystem::path& path) { return platform::reveal_in_folder(path); }};
}

Opener::Opener(System system) : system_(std::move(system)) {}

// An empty function gives an error text instead of being called, which would throw
// std::bad_function_call.
Result<void> Opener::open_url(std::string_view address) const {
  if (!system_.open) return fail("no default handler is available");
  return system_.open(address);
}

Result<void> Opener::reveal_item_in_dir(const std::filesystem::path& path) const {
  std::error_code error;
  // The error_code overload does not throw; a failed lookup leaves a status that exists() reports
  // as absent. symlink_status counts a dangling link as present.
  const auto status = std::filesystem::symlink_status(path, error);
  // An empty path is refused with the same missing-path text.
  if (path.empty() || !std::filesystem::exists(status)) return fail(std::string(path_missing_text));
  if (!system_.reveal) return fail("no file manager is available");
  return system_.reveal(path);
}

bool handle_command(const Opener& opener, const ScopeTest& scope, framework::PageCall& call) {
  // Starts as success and is overwritten in both handled branches before it is read.
  Result<void> outcome;
  if (call.command == open_url_command) {
    outcome = handle_open_url(opener, scope, call);
  } else if (call.command == reveal_command) {
    outcome = handle_reveal(opener, call);
  } else {
    // An unknown command gets no reply from here; returning false leaves it to the framework.
    return false;
  }
  if (outcome) {
    call.reply.resolve(nullptr);
  } else {
    // The page receives only the error's text as the rejection.
    call.reply.reject(outcome.error().text);
  }
  return true;
}

framework::Component component(Options options) {
  framework::Component opener{std::string(component_name)};
  opener.page_script(external_link_script(), true);
  // Setup captures a copy of the System and manages one Opener from it, which
  // call.app.state<Opener>() later finds.
  opener.on_setup([system = options.system](framework::AppHandle& app, const nlohmann::json&) -> Result<void> {
    app.manage(Opener(system));
    return {};
  });
  opener.on_command([scope = std::move(options.scope)](framework::PageCall& call) {
    const Opener& state = call.app.state<Opener>();
    // The context's scope is read again on every call. When neither it nor the options hold a
    // scope, handle_open_url refuses every address.
    return handle_command(state, scope ? scope : ScopeTest(call.app.context().open_url_scope), call);
  });
  return opener;
}

Result<void> open_url(const framework::AppHandle& app, std::string_view address) {
  return app.state<Opener>().open_url(address);
}

Result<void> reveal_item_in_dir(const framework::AppHandle& app, const std::filesystem::path& path) {
  return app.state<Opener>().reveal_item_in_dir(path);
}

// Built once on first use. Doubled braces are fmt's escape for literal braces, and {bridge}
// becomes the framework's bridge global. The script skips prevented clicks, non-primary buttons
// and Meta or Alt clicks, and finds the nearest A element on the composed path, so links inside
// shadow trees count too.
const std::string& external_link_script() {
  // Bubbling phase on the window, so a page's own handlers and the download
  // capture (capturing phase, stops what it takes) come first.
  static const std::string script = fmt::format(R"JS(window.addEventListener('click', function (event) {{
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
  var path = event.composedPath();
  var link = null;
  for (var i = 0; i < path.length; i++) {{
    var name = path[i] && path[i].nodeName;
    if (typeof name === 'string' && name.toUpperCase() === 'A') {{ link = path[i]; break; }}
  }}
  if (!link || !link.href) return;
  if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
  var url = new URL(link.href);
  if (url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'mailto:' || url.protocol === 'tel:') {{
    event.preventDefault();
    window.{bridge}.invoke('plugin:opener|open_url', {{ url: url }});
  }}
}});)JS",
                                                fmt::arg("bridge", framework::bridge_global));
  return script;
}

}  // namespace velmor::opener
