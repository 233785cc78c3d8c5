#pragma once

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

// Reads and parses the file; a missing or unreadable file is a failure.
Result<RecordTable> read_state_file(const std::filesystem::path& file);

// Replaces `file` with `text` in one step: the bytes go to a new file beside it,
// which is flushed, closed and then renamed over the old one, so a failure at
// any point leaves the old file whole. An existing file that is read-only is
// not replaced. The folder must exist.
Result<void> replace_file(const std::filesystem::path& file, std::string_view text);

}  // namespace velmor::window_state
