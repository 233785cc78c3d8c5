// Strict base64 decoding next to libsodium's decoder on the same text, and a
// whole save_download of a 64 MiB file into a temporary folder.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "lib/base64/base64.hpp"
#include "src/downloads/save_download.hpp"

namespace {

namespace fs = std::filesystem;

// Makes `bytes` random bytes from the fixed seed 7 and returns their base64 text. Every run, and
// both decoders, therefore get the same input, about four thirds of `bytes` long.
std::string encoded_random(std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes);
  std::mt19937 random(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return velmor::base64::encode(data);
}

void DecodeStrict(benchmark::State& state) {
  // state.range(0) is the raw size before encoding, so the 64 << 20 argument decodes roughly 85
  // MiB of text.
  const std::string text = encoded_random(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto bytes = velmor::base64::decode(text);
    benchmark::DoNotOptimize(bytes);
  }
  // Throughput counts encoded characters read, not bytes produced, so both decode benchmarks
  // report on one scale.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(DecodeStrict)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void DecodeSodium(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("sodium_init failed");
    return;
  }
  const std::string text = encoded_random(static_cast<std::size_t>(state.range(0)));
  // Three output bytes per four characters is enough for padded text. For 1 KiB, the 1368
  // characters give room for 1026 bytes.
  std::vector<unsigned char> out(text.size() / 4 * 3);
  for (auto _ : state) {
    std::size_t length = 0;
    // The null ignore set means no character is skipped, so the text must be base64 throughout, as
    // the strict decoder expects.
    const int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                     sodium_base64_VARIANT_ORIGINAL);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(DecodeSodium)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void SaveDownload64MiB(benchmark::State& state) {
  // The content handed to save_download is the base64 text of 64 MiB of random bytes, built once
  // outside the loop.
  const std::string data = encoded_random(64u << 20);
  // A random suffix keeps repeated or parallel runs out of each other's folders.
  const fs::path folder = fs::temp_directory_path() / ("velmor-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  // Only the downloads folder resolves. The profile gives no folder, the temp folder is an empty
  // path, and there is no reveal service.
  const velmor::downloads::SaveDownloadServices services{
      .folders = {.downloads = [&] { return std::optional<fs::path>(folder); },
                  .profile = [] { return std::optional<fs::path>(); },
                  .temp = [] { return fs::path(); }},
      .reveal = {}};
  for (auto _ : state) {
    auto saved = velmor::downloads::save_download("big.bin", data, services);
    // A failed save ends the loop and reports its error text.
    if (!saved) {
      state.SkipWithError(saved.error().text.c_str());
      break;
    }
    // Deleting the file is left out of the timing, and each iteration then saves into a folder
    // without "big.bin" already in it.
    state.PauseTiming();
    fs::remove(*saved);
    state.ResumeTiming();
  }
  fs::remove_all(folder);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (std::int64_t{64} << 20));
}
BENCHMARK(SaveDownload64MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
