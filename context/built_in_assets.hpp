#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/perfect_hash.hpp"

namespace velmor::context {

// A page file stored in Brotli form.
struct AssetFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// One HTML page's own content-security hashes.
struct PageHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// The page files compiled into the program, over constant data that the set
// borrows for the life of the process.
class BuiltInAssets {
 public:
  // The empty set: no file, no shared hash, no page hash.
  BuiltInAssets() = default;
  BuiltInAssets(PerfectHashTable<AssetFile> files, std::span<const std::string_view> global_hashes,
                PerfectHashTable<PageHashes> page_hashes)
      : files_(files), global_hashes_(global_hashes), page_hashes_(page_hashes) {}

  // Nothing to set up for a set of constant tables.
  template <class App>
  void prepare(App&) const noexcept {}

  // The file stored under exactly `path`, decompressed into a buffer of its own;
  // nothing for an unknown path or stored bytes that do not decompress.
  std::optional<std::vector<std::uint8_t>> find_file(std::string_view path) const;

  // Every stored (path, Brotli bytes) pair, in table order.
  std::span<const AssetFile> list_files() const { return files_.entries; }

  // The shared hashes, then the page's own when it has some.
  std::vector<std::string_view> page_hashes(std::string_view path) const;

 private:
  PerfectHashTable<AssetFile> files_;
  std::span<const std::string_view> global_hashes_;
  PerfectHashTable<PageHashes> page_hashes_;
};

// Brotli (RFC 7932) decoding of a whole stream; nothing when it is damaged or cut short.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace velmor::context
