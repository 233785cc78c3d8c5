/*
 * Turns a key and a seed into the three 32-bit hashes that phf_slot combines into one table slot.
 */
#include "context/perfect_hash.hpp"

namespace velmor::context {
namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

PhfHashes phf_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ mix(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  h = mix(h);
  std::uint64_t second = mix(h ^ seed);
  // g (the high half) selects the displacement pair; f1 (the low half) and f2, a second seeded
  // mix, feed phf_slot's formula.
  return PhfHashes{static_cast<std::uint32_t>(h >> 32), static_cast<std::uint32_t>(h),
                   static_cast<std::uint32_t>(second)};
}

}  // namespace velmor::context
