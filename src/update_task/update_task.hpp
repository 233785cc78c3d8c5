#pragma once

#include "components/updater/http_client.hpp"
#include "components/updater/launch.hpp"
#include "framework/app_handle.hpp"

namespace velmor::shell {

struct UpdateTaskOptions {
  updater::ClientOptions client;  // transport of both requests; tests point it at a test CA
  updater::InstallEnvironment install = updater::default_install_environment();
};

// One silent update run: build the Updater from the updater component's state,
// the package details (managed as context::PackageDetails) and the process
// arguments; check; download and verify; install, which ends the process.
// Every error ends the run unread.
void run_update_task(framework::AppHandle app, const UpdateTaskOptions& options = {});

// Spawns the run once on the background runtime and drops the join handle.
void spawn_update_task(const framework::AppHandle& app);

}  // namespace velmor::shell
