// The manifest body as the check reads it: JSON, then the manifest rules, then
// the platform choice.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "components/updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto json = velmor::updater::parse_manifest_json(body);
  if (!json) return 0;
  auto manifest = velmor::updater::read_update_manifest(*json);
  if (!manifest) return 0;
  static const auto keys = velmor::updater::platform_keys("windows", "x86_64", velmor::updater::InstallerKind::Nsis);
  auto chosen = velmor::updater::choose_download(*manifest, keys);
  if (chosen) (void)chosen->url.href();
  (void)velmor::semver::to_string(manifest->version);
  return 0;
}
