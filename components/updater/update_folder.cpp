#include "components/updater/update_folder.hpp"

#include <random>

#include <fmt/format.h>

#include "components/updater/path_error.hpp"
#include "lib/core/try.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "platform/random.hpp"

namespace velmor::updater {

namespace {

// splitmix64: fast, small, and good enough for picking names.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

constexpr std::string_view name_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

char next_name_char(SplitMix& rng) {
  while (true) {
    // Six bits give 64 values; dropping the two extra keeps the draw uniform.
    const auto v = static_cast<std::size_t>(rng.next() >> 58);
    if (v < name_alphabet.size()) return name_alphabet[v];
  }
}

}  // namespace

std::string update_folder_prefix(std::string_view product_name, std::string_view version) {
  return fmt::format("{}-{}-updater-", product_name, version);
}

std::string installer_file_name(std::string_view product_name, std::string_view version, InstallerType type) {
  return fmt::format("{}-{}-installer{}", product_name, version, type == InstallerType::Msi ? ".msi" : ".exe");
}

FolderNaming default_folder_naming() {
  FolderNaming naming;
  naming.thread_seed = [] {
    thread_local std::mt19937_64 generator{platform::random_u64()};
    return generator();
  };
  naming.os_seed = [] { return platform::random_u64(); };
  // The system's own call, so that a failure is the system's error.
  naming.make_directory = [](const std::filesystem::path& path) -> Result<bool> {
    auto made = platform::create_folder(path);
    if (!made) return fail(path_error(made.error().text, path));
    return *made == platform::FolderOutcome::Created;
  };
  return naming;
}

Result<std::filesystem::path> create_update_folder(const std::filesystem::path& base, std::string_view prefix,
                                                   const FolderNaming& naming) {
  SplitMix rng{naming.thread_seed()};
  for (std::uint32_t attempt = 0; attempt < folder_attempts; ++attempt) {
    // Three collisions in a row hint at a predictable seed: take a fresh one.
    if (attempt == 3) rng = SplitMix{naming.os_seed()};
    std::string name(prefix);
    for (int i = 0; i < 6; ++i) name += next_name_char(rng);
    const std::filesystem::path candidate = base / platform::path_from_utf8(name);
    VELMOR_TRY(made, naming.make_directory(candidate));
    if (made) return candidate;
  }
  return fail("too many temporary files exist");
}

}  // namespace velmor::updater
