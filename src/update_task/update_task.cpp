#include "src/update_task/update_task.hpp"

#include <utility>

#include "components/updater/settings.hpp"
#include "components/updater/updater.hpp"
#include "context/package_details.hpp"
#include "framework/background.hpp"
#include "platform/process.hpp"

namespace velmor::shell {

namespace {

Result<updater::Updater> build(const framework::AppHandle& app, const UpdateTaskOptions& options) {
  const auto* state = app.try_state<updater::UpdaterState>();
  const auto* package = app.try_state<context::PackageDetails>();
  if (!state || !package) return fail("the updater component or the package details are not registered");

  updater::UpdaterInputs inputs;
  inputs.product_name = package->app_name;
  inputs.current_version = package->version;
  inputs.process_args = platform::process_arguments();
  // The hook keeps its own handle clone, so it works however long the update holds it.
  inputs.pre_exit_hook = [hook_app = app] { hook_app.cleanup_before_exit(); };
  inputs.executable_path = [] { return platform::executable_path(); };
  inputs.client = options.client;
  return updater::build_updater(*state, std::move(inputs));
}

}  // namespace

void run_update_task(framework::AppHandle app, const UpdateTaskOptions& options) {
  // Everything the run holds goes at the end of this block; the handle after it.
  {
    auto built = build(app, options);
    if (!built) return;
    auto outcome = updater::check(*built);
    if (!outcome || !outcome->has_value()) return;
    const auto nothing = [](std::size_t, std::optional<std::uint64_t>) {};
    (void)updater::download_and_install(
        **outcome, nothing, [] {}, options.install);
  }
}

void spawn_update_task(const framework::AppHandle& app) {
  framework::AppHandle task_app = app;
  (void)app.background().spawn([task_app = std::move(task_app)]() mutable { run_update_task(std::move(task_app)); });
}

}  // namespace velmor::shell
