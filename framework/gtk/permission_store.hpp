#pragma once

// The user's answers to the web view's permission prompts, per top-level
// origin and kind, kept in one file of the profile folder so that a site is
// not asked again at the next start.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::framework::gtk {

enum class PermissionAnswer { allow, block };

class PermissionStore {
 public:
  // Reads `file` (an empty path: nothing is read or kept). A file that is missing starts empty; one that cannot be
  // read as the store's own is set aside beside it (`damaged_name`) and the
  // store starts empty, with `load_problem` saying so.
  explicit PermissionStore(std::filesystem::path file);

  static constexpr std::string_view file_name = "permissions.json";
  static constexpr std::string_view damaged_suffix = ".damaged";

  std::optional<PermissionAnswer> answer(std::string_view origin, std::string_view kind) const;
  // Keeps the answer and writes the whole file anew. The answer holds for
  // this run even when the write fails; the error says why it will not last.
  Result<void> remember(const std::string& origin, const std::string& kind, PermissionAnswer answer);
  // The origins with `answer` for `kind`, in order.
  std::vector<std::string> origins(std::string_view kind, PermissionAnswer answer) const;

  const std::optional<std::string>& load_problem() const { return load_problem_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  void load();

  std::filesystem::path file_;
  // Origin, then kind.
  std::map<std::string, std::map<std::string, PermissionAnswer>> answers_;
  std::optional<std::string> load_problem_;
  // False while a damaged file that could not be set aside is still in the
  // way: writing would lose it.
  bool writable_ = true;
};

}  // namespace velmor::framework::gtk
