// Runs the start-up context step with one rejected policy literal, as
// shell_main would, so a test can watch the process end.
//   context_probe url    a remote URL pattern that does not compile
//   context_probe label  a window-label pattern that does not compile
//   context_probe        the shipped literals

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "context/app_context.hpp"
#include "context/permissions/access_control.hpp"
#include "lib/core/panic.hpp"
#include "platform/thread_id.hpp"
#include "src/main/context_step.hpp"

int main(int argc, char** argv) {
  using velmor::permissions::OriginKind;
  using velmor::permissions::RuleLiterals;
#ifdef _WIN32
  // The test compares the output byte for byte, "\n" line ends included.
  (void)_setmode(_fileno(stdout), _O_BINARY);
#endif
  velmor::set_thread_id_source(&velmor::platform::current_thread_id);
  const std::string_view which = argc > 1 ? argv[1] : "";
  velmor::permissions::PolicyLiterals policy = velmor::permissions::shipped_policy_literals();
  std::vector<RuleLiterals> rules = policy.rules;
  if (which == "url") {
    rules.at(1).url_pattern = "https://[";
  } else if (which == "label") {
    rules.at(2).window_patterns = {"ma[in"};
  }
  policy.rules_for_key.insert_or_assign("plugin:menu|get", std::move(rules));

  const velmor::context::ContextLiterals literals{velmor::context::shipped_context_literals().version_text, &policy};
  velmor::shell::ContextStepOptions options;
  options.literals = &literals;
  const velmor::context::AppContext context = velmor::shell::run_context_step(options);
  std::printf("built %zu command keys\n", context.access_control.allowed_commands.size());
  return 0;
}
