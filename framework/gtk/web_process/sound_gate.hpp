#pragma once

// In the web process: a frame of another origin than its page's top document
// starts no sound until the user has interacted with that frame itself.

#include <webkit2/webkit-web-extension.h>

namespace velmor::framework::gtk {

void install_sound_gate();

}  // namespace velmor::framework::gtk
