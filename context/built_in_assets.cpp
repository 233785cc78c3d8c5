/*
 * Decompresses compiled-in page files on demand and merges a page's content-security hashes with
 * the shared ones.
 */
#include "context/built_in_assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace velmor::context {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  // The decoder is freed by the unique_ptr on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  constexpr std::size_t chunk = 16 * 1024;
  // Each round grows `out` by 16 KiB, lets the decoder write into the new tail and trims `out` to
  // what was written; a 40 KiB output takes three rounds and ends at exactly 40 KiB.
  while (true) {
    std::size_t used = out.size();
    out.resize(used + chunk);
    std::size_t available_out = chunk;
    std::uint8_t* next_out = out.data() + used;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out,
                                                          &next_out, nullptr);
    out.resize(used + (chunk - available_out));
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the stored form is not one stream.
      if (available_in != 0) return std::nullopt;
      out.shrink_to_fit();
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // Needing more input counts as failure, because the whole stored stream was handed in at once.
    return std::nullopt;  // an error, or input that ends before the stream does
  }
}

// Every call decompresses again into a new buffer; nothing is cached.
std::optional<std::vector<std::uint8_t>> BuiltInAssets::find_file(std::string_view path) const {
  const AssetFile* file = files_.find(path);
  if (file == nullptr) return std::nullopt;
  return brotli_decompress(file->brotli);
}

// Shared hashes come first, then the page's own; an unknown path gets only the shared ones.
std::vector<std::string_view> BuiltInAssets::page_hashes(std::string_view path) const {
  std::vector<std::string_view> out(global_hashes_.begin(), global_hashes_.end());
  if (const PageHashes* own = page_hashes_.find(path)) out.insert(out.end(), own->hashes.begin(), own->hashes.end());
  return out;
}

}  // namespace velmor::context
