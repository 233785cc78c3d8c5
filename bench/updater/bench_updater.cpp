// The signature check of a 100 MiB installer in both modes, beside libsodium's
// raw BLAKE2b-512 hash and Ed25519 verification of the same bytes. The key pair
// is made here with libsodium, and the signature files are written in the
// minisign layout, so the check does exactly the work it does on a download.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "lib/minisign/minisign.hpp"

namespace {

// 100 MiB, the size of the installer body that is hashed or verified in each iteration.
constexpr std::size_t body_size = 100u << 20;

// Holds one random body, a fresh Ed25519 key pair and a fixed eight-byte key id. It also keeps the
// base64 texts of the public key and of two signature files, plus the raw signature of the body
// for the libsodium comparison.
struct Fixture {
  std::vector<std::uint8_t> body;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  std::array<std::uint8_t, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  std::string pubkey_text;
  std::string legacy_text;
  std::string prehashed_text;
  std::array<std::uint8_t, 64> raw_signature{};

  // Both overloads give plain base64. The string form reinterprets the characters as bytes.
  static std::string b64(const std::vector<std::uint8_t>& bytes) { return velmor::base64::encode(bytes); }
  static std::string b64(const std::string& s) {
    return velmor::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }

  // Mode 'D' signs the unkeyed 64-byte BLAKE2b digest of the body, and any other mode signs the
  // body itself. The record is 'E', the mode letter, the key id and the signature. The global
  // signature covers that signature followed by the trusted comment text.
  std::string signature_file(char mode) {
    std::array<std::uint8_t, 64> sig{};
    if (mode == 'D') {
      std::array<std::uint8_t, 64> digest{};
      crypto_generichash(digest.data(), digest.size(), body.data(), body.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, body.data(), body.size(), sk.data());
    }
    std::vector<std::uint8_t> record = {'E', static_cast<std::uint8_t>(mode)};
    record.insert(record.end(), key_id.begin(), key_id.end());
    record.insert(record.end(), sig.begin(), sig.end());
    const std::string trusted = "timestamp:0\tfile:setup.exe";
    std::vector<std::uint8_t> global_message(sig.begin(), sig.end());
    global_message.insert(global_message.end(), trusted.begin(), trusted.end());
    std::vector<std::uint8_t> global(64);
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk.data());
    // Only 'd' keeps its signature, so SodiumVerifyDetached verifies the form that signs the whole
    // body.
    if (mode == 'd') raw_signature = sig;
    // The finished file text is base64-encoded once more, and the checker receives it in that
    // outer form, like the public key text.
    return b64("untrusted comment: bench\n" + b64(record) + "\ntrusted comment: " + trusted + "\n" + b64(global) +
               "\n");
  }

  // The body is sized in the member initialiser, before the constructor fills it with random
  // bytes.
  Fixture() : body(body_size) {
    // The constructor has no benchmark state to report through, so a failed libsodium start aborts
    // the process.
    if (sodium_init() < 0) std::abort();
    randombytes_buf(body.data(), body.size());
    crypto_sign_keypair(pk.data(), sk.data());
    std::vector<std::uint8_t> key_record = {'E', 'd'};
    key_record.insert(key_record.end(), key_id.begin(), key_id.end());
    key_record.insert(key_record.end(), pk.begin(), pk.end());
    // The hex in the comment line is the key id bytes 1 to 8 written in reverse order.
    pubkey_text = b64("untrusted comment: minisign public key 0807060504030201\n" + b64(key_record) + "\n");
    // Both signature files need the key pair made just above, so these calls must stay after
    // crypto_sign_keypair.
    legacy_text = signature_file('d');
    prehashed_text = signature_file('D');
  }
};

// A function-local static, so the 100 MiB body, the keys and the signatures are made once, by the
// first benchmark that runs, and shared by all four.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void CheckLegacy(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto ok = velmor::minisign::check_installer_signature(f.body, f.legacy_text, f.pubkey_text);
    // A failed check marks the benchmark with the checker's error text instead of reporting a time
    // for a refusal.
    if (!ok) state.SkipWithError(ok.error().text.c_str());
    benchmark::DoNotOptimize(ok);
  }
  // Bytes processed count the installer body once per iteration, which makes the four results
  // comparable as throughput.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body_size));
}

void CheckPrehashed(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto ok = velmor::minisign::check_installer_signature(f.body, f.prehashed_text, f.pubkey_text);
    if (!ok) state.SkipWithError(ok.error().text.c_str());
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body_size));
}

// Hashes the same 100 MiB with the same unkeyed 64-byte BLAKE2b that mode 'D' signs over.
void SodiumBlake2b512(benchmark::State& state) {
  auto& f = fixture();
  std::array<std::uint8_t, 64> digest{};
  for (auto _ : state) {
    crypto_generichash(digest.data(), digest.size(), f.body.data(), f.body.size(), nullptr, 0);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body_size));
}

void SodiumVerifyDetached(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Verifies the 'd' signature over the whole body with no minisign parsing, for comparison with
    // CheckLegacy.
    const int rc = crypto_sign_verify_detached(f.raw_signature.data(), f.body.data(), f.body.size(), f.pk.data());
    if (rc != 0) state.SkipWithError("raw verify failed");
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body_size));
}

BENCHMARK(CheckLegacy)->Unit(benchmark::kMillisecond);
BENCHMARK(CheckPrehashed)->Unit(benchmark::kMillisecond);
BENCHMARK(SodiumBlake2b512)->Unit(benchmark::kMillisecond);
BENCHMARK(SodiumVerifyDetached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
