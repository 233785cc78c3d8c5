// The remembered permission answers and their file.

#include "framework/gtk/permission_store.hpp"

#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/gtk/user_activation.hpp"
#include "platform/files.hpp"

namespace velmor::framework::gtk {

namespace {

// Only the exact strings "allow" and "block" count; any other value, including non-strings, gives
// nullopt.
std::optional<PermissionAnswer> answer_named(const nlohmann::json& value) {
  if (value == "allow") return PermissionAnswer::allow;
  if (value == "block") return PermissionAnswer::block;
  return std::nullopt;
}

// What the file holds, or why it is not the store's own:
// {"origins": {"https://velmor.ai": {"microphone": "allow", ...}, ...}}
Result<std::map<std::string, std::map<std::string, PermissionAnswer>>> parse_answers(const std::string& text) {
  // Parsed without exceptions, so text that is not JSON comes back discarded instead of throwing.
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return fail("it is not JSON");
  if (!document.is_object() || !document.contains("origins") || !document["origins"].is_object()) {
    return fail("it has no \"origins\" object");
  }
  std::map<std::string, std::map<std::string, PermissionAnswer>> answers;
  for (const auto& [origin, kinds] : document["origins"].items()) {
    // A key is taken only when origin_of gives back the same text, so any key it would rewrite
    // rejects the whole file.
    if (origin_of(origin) != origin) return fail(fmt::format("\"{}\" is not an origin", origin));
    if (!kinds.is_object()) return fail(fmt::format("the answers of {} are not an object", origin));
    for (const auto& [kind, value] : kinds.items()) {
      auto answer = answer_named(value);
      // One bad entry rejects the whole file rather than being skipped, which sends the file aside
      // in load.
      if (kind.empty() || !answer)
        return fail(fmt::format("the answer of {} for \"{}\" is neither allow nor block", origin, kind));
      answers[origin][kind] = *answer;
    }
  }
  return answers;
}

}  // namespace

PermissionStore::PermissionStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

void PermissionStore::load() {
  if (file_.empty()) return;
  std::error_code error;
  // The error_code overload returns false when the check itself fails, so such a file counts as
  // missing and the store starts empty and writable.
  if (!std::filesystem::exists(file_, error)) return;
  std::ifstream in(file_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream that could not be opened or read takes the same set-aside path as bad content.
  Result<std::map<std::string, std::map<std::string, PermissionAnswer>>> parsed = in.bad() || !in.is_open()
                                                                                      ? fail("it cannot be read")
                                                                                      : parse_answers(text);
  if (parsed) {
    answers_ = std::move(*parsed);
    return;
  }
  std::filesystem::path aside = file_;
  aside += damaged_suffix;
  // Renamed beside itself, e.g. permissions.json to permissions.json.damaged, so the next write
  // starts a fresh file without losing the old one.
  std::filesystem::rename(file_, aside, error);
  if (error) {
    // The damaged file is still at file_, and rewriting it would destroy it, so every later
    // remember fails instead.
    writable_ = false;
    load_problem_ = fmt::format(
        "the remembered permissions in {} were not read ({}), and the file could not be set "
        "aside ({}): every site is asked again, and no answer is kept",
        file_.string(), parsed.error().text, error.message());
    return;
  }
  load_problem_ = fmt::format(
      "the remembered permissions in {} were not read ({}): every site is asked again; the "
      "file is kept as {}",
      file_.string(), parsed.error().text, aside.string());
}

std::optional<PermissionAnswer> PermissionStore::answer(std::string_view origin, std::string_view kind) const {
  // The maps compare std::string without a transparent comparator, so each view is copied into a
  // string to look it up.
  auto site = answers_.find(std::string(origin));
  if (site == answers_.end()) return std::nullopt;
  auto found = site->second.find(std::string(kind));
  if (found == site->second.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> PermissionStore::origins(std::string_view kind, PermissionAnswer answer) const {
  std::vector<std::string> found;
  // The outer map is ordered, so the origins come out sorted.
  for (const auto& [origin, kinds] : answers_) {
    auto given = kinds.find(std::string(kind));
    if (given != kinds.end() && given->second == answer) found.push_back(origin);
  }
  return found;
}

Result<void> PermissionStore::remember(const std::string& origin, const std::string& kind, PermissionAnswer answer) {
  // Memory changes first, so the answer holds for this run even when there is no file or the write
  // below fails.
  answers_[origin][kind] = answer;
  if (file_.empty()) return {};
  if (!writable_) return fail(fmt::format("{} is damaged and still in the way", file_.string()));
  nlohmann::json sites = nlohmann::json::object();
  // The whole store is written each time, not just the new entry.
  for (const auto& [site, kinds] : answers_) {
    nlohmann::json given = nlohmann::json::object();
    for (const auto& [name, value] : kinds) given[name] = value == PermissionAnswer::allow ? "allow" : "block";
    sites[site] = std::move(given);
  }
  const std::string text = nlohmann::json{{"origins", std::move(sites)}}.dump(2) + "\n";
  // Missing parent folders are made first; either failure is passed back unchanged.
  if (auto made = platform::create_folders(file_.parent_path()); !made) return std::unexpected(made.error());
  if (auto written = platform::replace_file(file_, std::as_bytes(std::span(text))); !written) {
    return std::unexpected(written.error());
  }
  return {};
}

}  // namespace velmor::framework::gtk
