/*
 * Every shell hook here does nothing: the opener component is built with only its name, and the
 * three functions return at once.
 */
#include "src/app/components_placeholder.hpp"

namespace velmor::shell {

framework::Component placeholder_opener_component() { return framework::Component("opener"); }

void open_with_opener(const framework::AppHandle&, const std::string&) {}

void reveal_with_opener(const framework::AppHandle&, const std::filesystem::path&) {}

void spawn_update_task(const framework::AppHandle&) {}

}  // namespace velmor::shell
