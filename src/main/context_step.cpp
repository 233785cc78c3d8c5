/*
 * Builds the application context on its own thread with a chosen stack size, waits for it, and
 * either returns the context or ends the process. The thread stores its outcome, a context or a
 * caught panic, in a shared slot and then drops its own reference. After the join, that lets the
 * caller check that the job ran to its end.
 */
#include "src/main/context_step.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "lib/core/panic.hpp"
#include "platform/exit.hpp"
#include "platform/thread.hpp"

namespace velmor::shell {
namespace {

// Shared by the caller and the thread; the shared_ptr count is the holder
// count: two while the thread runs, one once it has stored its outcome.
struct ResultSlot {
  std::optional<std::variant<context::AppContext, PanicUnwind>> outcome;
};

[[noreturn]] void exit_after_failed_build() {
  write_error_stream(context_failure_line);
  platform::exit_process(panic_exit_code);
}

}  // namespace

context::AppContext run_context_step(std::source_location where) { return run_context_step({}, where); }

context::AppContext run_context_step(const ContextStepOptions& options, std::source_location where) {
  {
    context::BuiltInAssets assets;
    const context::ContextLiterals& literals = options.literals != nullptr ? *options.literals
                                                                           : context::shipped_context_literals();
    auto slot = std::make_shared<ResultSlot>();

    // `literals` is captured by reference, which holds because the caller joins the thread before
    // leaving this block.
    auto job = [slot, assets = std::move(assets), &literals, on_thread = options.on_thread, where]() mutable {
      auto built = catch_panic([&] {
        if (on_thread) on_thread();
        return context::build_app_context(std::move(assets), literals, where);
      });
      if (built)
        slot->outcome.emplace(std::in_place_index<0>, std::move(*built));
      else
        slot->outcome.emplace(std::in_place_index<1>, std::move(built.error()));
      // Dropping the thread's reference last is what brings use_count to 1 after the join. A job
      // that stopped before this line leaves the count at 2, which the check below turns into a
      // panic.
      slot.reset();
    };

    auto thread = platform::start_thread(std::string(startup_context_thread_name), options.stack_size, std::move(job));
    if (!thread) panic("unable to create thread with 8MiB stack: " + thread.error().text, where);
    if (auto joined = thread->join(); !joined) panic("failed to join on thread: " + joined.error().text, where);

    if (slot.use_count() != 1) panic("threads should not terminate unexpectedly", where);
    if (!slot->outcome) panic("called `Option::unwrap()` on a `None` value", where);
    auto outcome = std::move(*slot->outcome);
    slot.reset();
    // A panic outcome falls out of the block, so the slot, the assets and the outcome are
    // destroyed before the process exits.
    if (auto* ready = std::get_if<context::AppContext>(&outcome)) return std::move(*ready);
  }
  // Everything of the step is released by now; the thread's report is out.
  exit_after_failed_build();
}

}  // namespace velmor::shell
