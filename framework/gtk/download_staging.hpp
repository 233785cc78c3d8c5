#pragma once

// A download's way from the webview's private folder into the handler's
// reservation, and the cleaning up after one that failed.

#include <filesystem>
#include <optional>

#include "framework/gtk/engine_internal.hpp"
#include "platform/files.hpp"

namespace velmor::framework::gtk {

// The file the webview writes inside the private folder; short, so that the
// webview's partial-file suffix always fits.
constexpr const char* staged_name = "download";

// The reservation at `destination`: the empty file the handler created, or
// one created here where the handler chose a free path only. Anything else
// there is never written over.
std::optional<platform::FileIdentity> reservation_at(const std::filesystem::path& destination);

// Moves a completed download from its private folder into its reservation.
// Should another file have taken the reservation's place meanwhile, the
// handler is asked for a new destination rather than replacing that file.
bool place(GtkEngine& engine, DownloadState& state, WindowHost* host);

// Puts a completed download in place, or removes what a failed one left:
// the webview's files in the private folder, the folder, and the
// reservation while it is still the untouched empty file.
void settle(GtkEngine& engine, DownloadState& state, WindowHost* host, bool completed);

}  // namespace velmor::framework::gtk
