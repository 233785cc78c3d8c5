/*
 * Builds an updater from stored settings and caller inputs, checks the configured endpoints in
 * order for a release manifest, and downloads and verifies the installer that a check found.
 * build_updater copies the settings, headers and transport options and derives the executable's
 * folder. check fetches each endpoint under the manifest size cap and stops at the first 204 or
 * the first valid manifest. It wraps the chosen download in an AvailableUpdate that shares a copy
 * of the updater. download reuses that copy's headers and client, streams the body while reporting
 * chunk sizes, and returns the bytes only after the signature check against the configured public
 * key.
 */
#include "components/updater/updater.hpp"

#include <fmt/format.h>

#include "lib/core/try.hpp"
#include "lib/minisign/minisign.hpp"

namespace velmor::updater {

Result<Updater> build_updater(const UpdaterState& state, UpdaterInputs inputs) {
  Updater u;
  u.settings = state.settings;
  u.product_name = std::move(inputs.product_name);
  u.current_version = std::move(inputs.current_version);
  if (state.settings.windows) u.installer_extra_args = state.settings.windows->installer_args;
  u.headers = state.headers;
  if (!inputs.process_args.empty()) u.process_args = std::move(inputs.process_args);
  u.pre_exit_hook = std::move(inputs.pre_exit_hook);
  u.client = std::move(inputs.client);

  u.endpoints = u.settings.endpoints;
  // Checked before the executable path is requested, so an empty endpoint list is the error
  // reported even when the path would also fail.
  if (u.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  u.target = std::string(this_target);
  u.arch = std::string(this_arch);
  if (!inputs.executable_path) return fail("Failed to determine updater package extract path.");
  VELMOR_TRY(exe, inputs.executable_path());
  // A bare file name has no parent, and a root is its own parent; either leaves no folder to
  // extract the package into.
  if (!exe.has_parent_path() || exe.parent_path() == exe) {
    return fail("Failed to determine updater package extract path.");
  }
  u.executable_folder = exe.parent_path();
  return u;
}

bool is_newer(const semver::Version& remote, const semver::Version& current) {
  return semver::compare(remote, current) == std::strong_ordering::greater;
}

namespace {

struct Fetched {
  long status = 0;
  std::vector<std::uint8_t> body;
};

}  // namespace

Result<std::optional<AvailableUpdate>> check(const Updater& updater) {
  const Headers headers = with_default_accept(updater.headers, manifest_accept);
  const std::string encoded_version = encode_version_for_url(updater.current_version);
  std::optional<Error> recorded;
  std::optional<std::pair<nlohmann::json, UpdateManifest>> found;

  ClientOptions client = updater.client;
  // The smaller of the two limits wins, and only this local copy changes, so the caller's client
  // keeps its own limit for the download.
  client.max_body_bytes = std::min(client.max_body_bytes, max_manifest_bytes);

  for (const auto& endpoint : updater.endpoints) {
    const std::string address = substitute_endpoint_variables(endpoint.href(), encoded_version, updater.target,
                                                              updater.arch, bundle_type(updater.installer_kind));
    VELMOR_TRY(parsed, url::parse(address));

    std::vector<std::uint8_t> body;
    bool read_body = false;
    long seen_status = 0;
    BodyHandler handler;
    handler.on_head = [&](const ResponseHead& head) {
      seen_status = head.status;
      // A 204 or any status outside 200..299 returns false, so the body is not read; read_body
      // tells the failure branch below whether the body was being read.
      read_body = head.status != 204 && head.status >= 200 && head.status <= 299;
      return read_body;
    };
    handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
      body.insert(body.end(), chunk.begin(), chunk.end());
    };

    const Request request{.url = parsed.href(), .headers = headers, .https_only_redirects = true};
    auto head = fetch(request, client, handler);
    if (!head) {
      // A failure while reading an accepted body ends the whole check instead of trying the next
      // endpoint.
      if (read_body) return std::unexpected(head.error());  // the body broke off
      // The head came, so this endpoint answered; only its unread body failed.
      if (seen_status == 204) return std::optional<AvailableUpdate>();
      // A non-zero status here is a refused one, so the next endpoint is tried without recording
      // anything; zero means no head arrived at all.
      if (seen_status != 0) continue;
      recorded = head.error();
      continue;
    }
    // 204 means no update, and later endpoints are not asked.
    if (head->status == 204) return std::optional<AvailableUpdate>();
    if (head->status < 200 || head->status > 299) continue;

    // Text that is not JSON ends the check at once, while JSON that is not a valid manifest is
    // recorded below and the next endpoint is tried.
    VELMOR_TRY(json, parse_manifest_json(std::string_view(reinterpret_cast<const char*>(body.data()), body.size())));
    auto manifest = read_update_manifest(json);
    if (!manifest) {
      recorded = manifest.error();
      continue;
    }
    // A good manifest drops any error recorded from earlier endpoints.
    recorded.reset();
    found.emplace(std::move(json), std::move(*manifest));
    break;
  }

  // For example, if endpoint one fails before its head and endpoint two answers 500, that first
  // error is returned instead of the generic message.
  if (recorded) return std::unexpected(*recorded);
  if (!found) return fail("Could not fetch a valid release JSON from the remote");

  const UpdateManifest& manifest = found->second;
  const bool newer = is_newer(manifest.version, updater.current_version);
  // The platform entry is chosen before the version test, so a manifest without an entry for this
  // machine fails even when it offers nothing newer.
  VELMOR_TRY(chosen, choose_download(manifest, platform_keys(updater.target, updater.arch, updater.installer_kind)));
  if (!newer) return std::optional<AvailableUpdate>();

  AvailableUpdate update;
  update.release.current_version = semver::to_string(updater.current_version);
  update.release.version = semver::to_string(manifest.version);
  update.release.notes = manifest.notes;
  update.release.date = manifest.pub_date;
  update.release.target = updater.target;
  update.release.download_address = std::move(chosen.url);
  update.release.signature = std::move(chosen.signature);
  update.release.manifest_value = std::move(found->first);
  // The update holds its own copy, so download reads the settings as they were at check time.
  update.updater = std::make_shared<const Updater>(updater);
  return std::optional<AvailableUpdate>(std::move(update));
}

Result<std::vector<std::uint8_t>> download(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                           const DoneCallback& on_done) {
  const Headers headers = with_default_accept(update.updater->headers, installer_accept);
  ClientOptions client = update.updater->client;
  client.max_body_bytes = std::min(client.max_body_bytes, max_installer_bytes);

  std::vector<std::uint8_t> buffer;
  std::optional<std::uint64_t> announced;
  long seen_status = 0;
  BodyHandler handler;
  handler.on_head = [&](const ResponseHead& head) {
    seen_status = head.status;
    if (head.status < 200 || head.status > 299) return false;
    announced = announced_length(head.headers);
    return true;
  };
  handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    // content_length is whatever announced_length found in the head and can be absent; the
    // callback sees each chunk before it is buffered.
    if (on_chunk) on_chunk(chunk.size(), announced);
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
  };

  auto head = fetch(Request{.url = update.release.download_address.href(), .headers = headers}, client, handler);
  // A refused status counts even when its unread body then failed.
  const long status = head ? head->status : seen_status;
  if (status != 0 && (status < 200 || status > 299)) {
    return fail(fmt::format("Download request failed with status: {} {}", status, reason_phrase(status)));
  }
  if (!head) return std::unexpected(head.error());
  // This runs once the body is complete but before the signature check, so it can fire for bytes
  // that are then refused.
  if (on_done) on_done();
  VELMOR_TRY_VOID(
      minisign::check_installer_signature(buffer, update.release.signature, update.updater->settings.pubkey));
  return buffer;
}

}  // namespace velmor::updater
