// The page-call reader and nlohmann's own parser on the same bytes: both
// accept or both refuse, and what they accept is the same value of the same
// types. The one known difference is a NUL byte, which nlohmann takes for the
// end of its input: there the reader refuses the whole text and reads the part
// before the NUL as nlohmann reads the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json/reader.hpp"

namespace {

using nlohmann::json;

// dump() writes 1 for both an integer and a float of that value, so the types
// are compared node by node as well.
bool same(const json& a, const json& b) {
  if (a.dump() != b.dump()) return false;
  std::vector<std::pair<const json*, const json*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->type() != y->type()) return false;
    if (!x->is_structured()) continue;
    if (x->size() != y->size()) return false;
    for (auto ix = x->begin(), iy = y->begin(); ix != x->end(); ++ix, ++iy) pending.emplace_back(&*ix, &*iy);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const json expected = json::parse(text, nullptr, false);
  const std::optional<json> read = velmor::json::read_json(text);
  if (expected.is_discarded()) {
    if (read) std::abort();
    return 0;
  }
  if (read) {
    if (!same(*read, expected)) std::abort();
    return 0;
  }
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) std::abort();
  const std::optional<json> before = velmor::json::read_json(text.substr(0, nul));
  if (!before || !same(*before, expected)) std::abort();
  return 0;
}
