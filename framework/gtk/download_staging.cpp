// Placing a finished download into its reservation, and cleaning up after one
// that failed.

#include "framework/gtk/download_staging.hpp"

#include "platform/download_staging.hpp"

namespace velmor::framework::gtk {

// An existing empty file is taken as the handler's reservation. Otherwise a file is created, and
// only a Created outcome counts, so a file that appeared meanwhile is never adopted; its identity
// is then read back.
std::optional<platform::FileIdentity> reservation_at(const std::filesystem::path& destination) {
  if (auto reserved = platform::empty_file_at(destination)) return reserved;
  auto created = platform::create_new_file(destination, {});
  if (!created || *created != platform::CreateOutcome::Created) return std::nullopt;
  return platform::empty_file_at(destination);
}

bool place(DownloadState& state, const AskAgain& ask_again) {
  const std::filesystem::path staged = state.staging / staged_name;
  auto placed = platform::move_into_reservation(staged, state.destination, state.reserved);
  // Only a Taken outcome with a handler asks again, and only once; a second move that does not
  // place removes the new reservation.
  if (placed && *placed == platform::PlaceOutcome::Taken && ask_again) {
    auto again = ask_again(state.url, state.destination);
    if (!again) return false;
    auto reserved = reservation_at(*again);
    if (!reserved) return false;
    (void)platform::note_reservation(state.staging, *again, *reserved);
    placed = platform::move_into_reservation(staged, *again, *reserved);
    if (!placed || *placed != platform::PlaceOutcome::Placed) {
      platform::remove_reservation(*again, *reserved);
      return false;
    }
    // The state now names the new file, so that the report and any later removal concern it.
    state.destination = *again;
    state.reserved = *reserved;
  }
  return placed && *placed == platform::PlaceOutcome::Placed;
}

// Runs once per download. Without a staging folder no destination was set up, so there is nothing
// to place or remove.
void settle(DownloadState& state, const AskAgain& ask_again, bool completed) {
  if (state.settled) return;
  state.settled = true;
  if (state.staging.empty()) return;
  if (completed && !place(state, ask_again)) state.failed = true;
  if (!completed) state.failed = true;
  // The reservation first: the folder's note names it until the folder goes.
  if (state.failed) platform::remove_reservation(state.destination, state.reserved);
  platform::remove_staging_folder(state.staging);
}

}  // namespace velmor::framework::gtk
