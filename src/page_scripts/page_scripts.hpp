#pragma once

#include <string_view>

namespace velmor::page_scripts {

// The two document-start scripts of window `main`, in the order they are
// added: the offline retry screen (its button loads the start address,
// "https://" + product host + "/"), then the blob:/data: download capture.
std::string_view offline_retry_script();
std::string_view download_capture_script();

}  // namespace velmor::page_scripts
