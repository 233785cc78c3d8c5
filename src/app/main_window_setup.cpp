#include "src/app/main_window_setup.hpp"

#include "framework/window.hpp"
#include "lib/core/panic.hpp"
#include "lib/core/try.hpp"
#include "lib/url/url.hpp"
#include "components/opener/opener.hpp"
#include "src/downloads/framework_handlers.hpp"
#include "src/navigation/framework_handler.hpp"
#include "src/page_scripts/page_scripts.hpp"
#include "src/update_task/update_task.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::shell {

std::string start_url() { return "https://" + std::string(build::product_host) + "/"; }

std::string user_agent() {
  constexpr std::string_view platform_name = "Windows";
  // The version in it is part of the text: the site knows the shell by it,
  // whatever the package version of a build is.
  return "Mozilla/5.0 (" + std::string(platform_name) + ") AppleWebKit/537.36 VelmorDesktop/1.1.2";
}

void open_with_opener(const framework::AppHandle& app, const std::string& address) {
  static_cast<void>(opener::open_url(app, address));
}

void reveal_with_opener(const framework::AppHandle& app, const std::filesystem::path& path) {
  static_cast<void>(opener::reveal_item_in_dir(app, path));
}

Result<void> main_window_setup(framework::AppHandle& app) {
  // One clone of the handle for each handler, the navigation handler's first.
  framework::AppHandle navigation_app = app;
  framework::AppHandle download_app = app;

  // The start address must parse; it is a constant, so a failure is a fault.
  auto start = url::parse(start_url());
  if (!start) velmor::panic("the start address " + start_url() + " does not parse: " + start.error().text);

  // Window `main`: its title, sizes, user agent, navigation handler, page
  // scripts in their order, and download handler.
  framework::WindowBuilder builder(app, std::string(main_window_label), std::move(*start));
  builder.title(std::string(main_window_title))
      .inner_size(main_window_width, main_window_height)
      .min_inner_size(main_window_min_width, main_window_min_height)
      .center()
      .user_agent(user_agent())
      .on_navigation(navigation::make_navigation_handler(std::move(navigation_app), open_with_opener))
      .initialization_script(std::string(page_scripts::offline_retry_script()))
      .initialization_script(std::string(page_scripts::download_capture_script()))
      .on_download(downloads::make_download_event_handler(std::move(download_app), reveal_with_opener));

  // The window-state component restores "main" inside the build.
  VELMOR_TRY(window, builder.build());

  // The framework keeps the window.
  window.reset();

  // What a crashed run left in Downloads goes now, not at the next download.
  downloads::spawn_leftover_sweep(app);

  // A clone of the handle goes into the detached update run.
  spawn_update_task(app);
  return {};
}

}  // namespace velmor::shell
