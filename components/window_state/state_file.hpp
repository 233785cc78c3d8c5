#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "components/window_state/record.hpp"
#include "lib/core/error.hpp"

namespace velmor::window_state {

// Reads the window-state file's text. The top level is an object from label to
// record; a record is an object holding each of the ten keys exactly once
// (other keys are skipped) or an array of the ten values in key order. A later
// record for the same label replaces the earlier one. Anything else (a
// byte-order mark, text after the object, a missing or repeated key, a value of
// the wrong type or out of range) rejects the whole text.
Result<RecordTable> read_state(std::string_view text);

// The file's exact layout: two-space indent, keys in record order, no final
// line feed; "{}" for an empty table.
std::string write_state(const RecordTable& table);

// The JSON string form of a label, quotes included.
std::string quote_label(std::string_view label);

// A larger file is no window-state file: it counts as unreadable.
inline constexpr std::size_t max_state_file_bytes = std::size_t{1} << 20;

// Reads and parses the file. Anything but a regular file of at most
// `max_state_file_bytes` (a FIFO, a device, a folder) is a failure, found
// without waiting on it.
Result<RecordTable> read_state_file(const std::filesystem::path& file);

// Lays the table out and makes it the file's whole content (see
// platform::replace_file for how the old file is kept on a failure). The folder must exist.
Result<void> write_state_file(const std::filesystem::path& file, const RecordTable& table);

}  // namespace velmor::window_state
