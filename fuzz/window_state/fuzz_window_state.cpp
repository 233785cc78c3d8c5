#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "components/window_state/state_file.hpp"

// Whatever the reader accepts must survive the writer: written and read again
// it gives the same table, and writing that gives the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = velmor::window_state::read_state(text);
  if (!table) return 0;
  const std::string written = velmor::window_state::write_state(*table);
  auto again = velmor::window_state::read_state(written);
  if (!again || *again != *table) std::abort();
  if (velmor::window_state::write_state(*again) != written) std::abort();
  return 0;
}
