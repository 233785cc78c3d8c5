/*
 * Searches for a perfect-hash layout of a key set, trying seeds 1 to 999 in turn. Each seed hashes
 * every key, spreads keys over buckets of about five by their g hash, then places the fullest
 * buckets first. Each bucket gets the first displacement pair that sends all its keys to free
 * slots. The result is the seed, one displacement per bucket, and the key index held in each slot;
 * there is no result when keys repeat or no seed works.
 */
#include "tests/context/phf_layout.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace velmor::context {
namespace {

// Buckets of five keys on average keep the displacement search short.
constexpr std::size_t keys_per_bucket = 5;

}  // namespace

std::optional<PhfLayout> build_phf_layout(std::span<const std::string_view> keys) {
  // Two equal keys would always land on the same slot, so comparing the set size with the key
  // count rejects them before any search.
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
  const std::size_t n = keys.size();
  // An empty set gets a default layout, which also keeps the modulo by n below from ever dividing
  // by zero.
  if (n == 0) return PhfLayout{};
  // Ceiling division: 12 keys give (12 + 4) / 5 = 3 buckets.
  const std::size_t bucket_count = (n + keys_per_bucket - 1) / keys_per_bucket;

  for (std::uint64_t seed = 1; seed < 1000; ++seed) {
    std::vector<PhfHashes> hashes;
    hashes.reserve(n);
    for (auto k : keys) hashes.push_back(phf_hash(k, seed));
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
    std::vector<std::size_t> by_size(bucket_count);
    std::iota(by_size.begin(), by_size.end(), std::size_t{0});
    // The biggest buckets are placed while most slots are still free; the stable sort keeps
    // equal-sized buckets in index order.
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    std::vector<Displacement> displacements(bucket_count);
    std::vector<std::optional<std::size_t>> slots(n);
    bool placed_all = true;
    for (std::size_t b : by_size) {
      if (buckets[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          Displacement d{d1, d2};
          std::vector<std::size_t> taken;
          bool fits = true;
          for (std::size_t key : buckets[b]) {
            // The slot is (f2 + f1 * d1 + d2) mod n in 64 bits, for example f2 = 10, f1 = 3, d1 =
            // 2, d2 = 1, n = 7 gives 17 mod 7 = 3.
            auto mixed = std::uint64_t{hashes[key].f2} + std::uint64_t{hashes[key].f1} * d.d1 + d.d2;
            auto slot = static_cast<std::size_t>(mixed % n);
            // A slot is refused if an earlier bucket filled it or if another key of this bucket
            // took it in the same try.
            if (slots[slot] || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
              fits = false;
              break;
            }
            taken.push_back(slot);
          }
          if (!fits) continue;
          // Slots are written only after the whole bucket fits, so a failed try claims nothing.
          for (std::size_t i = 0; i < taken.size(); ++i) slots[taken[i]] = buckets[b][i];
          displacements[b] = d;
          placed = true;
        }
      }
      // If no pair out of the n * n candidates fits one bucket, this seed is dropped and the next
      // seed hashes every key afresh.
      if (!placed) {
        placed_all = false;
        break;
      }
    }
    if (!placed_all) continue;
    PhfLayout layout{seed, std::move(displacements), {}};
    layout.order.reserve(n);
    // n keys sit in n distinct slots, so every slot holds a key index here.
    for (const auto& s : slots) layout.order.push_back(*s);
    return layout;
  }
  return std::nullopt;
}

}  // namespace velmor::context
