#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/updater/headers.hpp"
#include "components/updater/http_client.hpp"
#include "components/updater/manifest.hpp"
#include "components/updater/settings.hpp"
#include "lib/core/error.hpp"
#include "lib/rfc3339/rfc3339.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"

namespace velmor::updater {

using PreExitHook = std::function<void()>;

struct Updater {
  UpdaterSettings settings;
  std::vector<url::Url> endpoints;
  std::string product_name;
  semver::Version current_version;
  Headers headers;
  std::vector<std::string> installer_extra_args;
  std::vector<std::string> process_args;  // program path first
  PreExitHook pre_exit_hook;
  std::string target{this_target};
  std::string arch{this_arch};
  InstallerKind installer_kind = this_installer_kind;
  std::filesystem::path executable_folder;
  ClientOptions client;  // transport only; never taken from the settings
};

struct UpdaterInputs {
  std::string product_name;
  semver::Version current_version;
  std::vector<std::string> process_args;
  PreExitHook pre_exit_hook;
  std::function<Result<std::filesystem::path>()> executable_path;
  ClientOptions client;
};

// Errors: "Updater does not have any endpoints set.", the executable path's own
// error, "Failed to determine updater package extract path.".
Result<Updater> build_updater(const UpdaterState& state, UpdaterInputs inputs);

// What the manifest offers this machine.
struct Release {
  std::string current_version;
  std::string version;
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> date;
  std::string target;
  url::Url download_address;
  std::string signature;
  nlohmann::json manifest_value;
};

// The download and the install read the headers, settings, client and process
// values of the updater that found the release. Shared, so the update stays
// whole however long the caller keeps its `Updater`; never null.
struct AvailableUpdate {
  Release release;
  std::shared_ptr<const Updater> updater;
};

// Is `remote` newer than `current` in the release order (build metadata breaks ties)?
bool is_newer(const semver::Version& remote, const semver::Version& current);

// No value: no update.
Result<std::optional<AvailableUpdate>> check(const Updater& updater);

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using DoneCallback = std::function<void()>;

// The complete installer bytes, after their signature verified.
Result<std::vector<std::uint8_t>> download(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                           const DoneCallback& on_done);

}  // namespace velmor::updater
