/*
 * Tests lookups in a set of built-in assets. The fixture Brotli-compresses five texts and orders
 * them by a perfect-hash layout built from their paths. It hands the resulting file table, a
 * shared hash list and a one-page hash table to BuiltInAssets. The tests check that find_file
 * decompresses only exact path matches into a fresh buffer, that list_files yields the stored
 * slots in table order without copying their bytes, and that page_hashes puts the shared hashes
 * before a page's own. Separate tests cover brotli_decompress on damaged input and a
 * default-constructed empty set.
 */
#include "context/built_in_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/context/phf_layout.hpp"

namespace velmor::context {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound, so compression
// cannot run out of room. A failed call is recorded as a test failure instead of stopping the
// test.
Bytes brotli(std::string_view text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()));
  // On input this is the capacity of out; on return it is the number of bytes written, which is
  // used to trim the buffer.
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                  reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A small set laid out the way a build would lay out its constant tables.
class SmallSet : public testing::Test {
 protected:
  void SetUp() override {
    std::string big;
    // 5000 numbered lines make one entry far larger than the others, so decompression must produce
    // output much bigger than its stored input.
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " of a large page\n";
    // An empty file and the near-duplicate paths "index.htm" and "index.html" make sure that
    // matching is exact and that zero-length contents round-trip.
    contents_ = {{"index.html", "<!doctype html><title>Velmor</title>"},
                 {"app.js", "console.log('ready');"},
                 {"big.txt", big},
                 {"empty.css", ""},
                 {"index.htm", "not the html page"}};
    std::vector<std::string_view> paths;
    for (const auto& [path, text] : contents_) paths.push_back(path);
    // The layout picks a seed and displacements, and its order field records which contents_ index
    // sits in each table slot. files_ and stored_ must follow that order for lookups to land on
    // the right entry.
    auto layout = build_phf_layout(paths);
    ASSERT_TRUE(layout.has_value());
    layout_ = *layout;
    // stored_ is filled completely before files_ is built, because each AssetFile refers to
    // stored_[slot]'s bytes, as ListFilesInTableOrder checks. A push_back afterwards could
    // reallocate stored_ under those references.
    for (std::size_t slot = 0; slot < layout_.order.size(); ++slot)
      stored_.push_back(brotli(contents_[layout_.order[slot]].second));
    for (std::size_t slot = 0; slot < layout_.order.size(); ++slot)
      files_.push_back(AssetFile{contents_[layout_.order[slot]].first, stored_[slot]});

    // A separate one-key layout for the page-hash table, since only index.html has page-specific
    // hashes.
    std::vector<std::string_view> page_paths{"index.html"};
    auto page_layout = build_phf_layout(page_paths);
    ASSERT_TRUE(page_layout.has_value());
    page_layout_ = *page_layout;
    pages_.push_back(PageHashes{"index.html", own_hashes_});
    set_ = BuiltInAssets(PerfectHashTable<AssetFile>{layout_.seed, layout_.displacements, files_}, shared_hashes_,
                         PerfectHashTable<PageHashes>{page_layout_.seed, page_layout_.displacements, pages_});
  }

  std::vector<std::pair<std::string, std::string>> contents_;
  PhfLayout layout_, page_layout_;
  std::vector<Bytes> stored_;
  std::vector<AssetFile> files_;
  std::vector<PageHashes> pages_;
  // The shared hashes come back for every path in a non-empty set; own_hashes_ are added only for
  // index.html.
  const std::vector<std::string_view> shared_hashes_{"'sha256-shared1'", "'sha256-shared2'"};
  const std::vector<std::string_view> own_hashes_{"'sha256-index'"};
  BuiltInAssets set_;
};

TEST_F(SmallSet, FindFileDecompressesExactPaths) {
  for (const auto& [path, text] : contents_) {
    auto found = set_.find_file(path);
    ASSERT_TRUE(found.has_value()) << path;
    EXPECT_EQ(*found, bytes(text)) << path;
  }
}

TEST_F(SmallSet, FindFileMissesEverythingElse) {
  for (const char* path :
       {"", "index", "index.html ", "Index.html", "/index.html", "index.html/", "app.j", "app.jss"}) {
    EXPECT_FALSE(set_.find_file(path).has_value()) << path;
  }
  // A seven-byte view ending in NUL shares its first six bytes with "app.js". It must miss, so
  // keys are compared over their full length, not as C strings.
  EXPECT_FALSE(set_.find_file(std::string_view("app.js\0", 7)).has_value()) << "same prefix, longer key";
}

TEST_F(SmallSet, EachLookUpReturnsABufferOfItsOwn) {
  auto a = set_.find_file("app.js");
  auto b = set_.find_file("app.js");
  ASSERT_TRUE(a && b);
  // Different data pointers show that each call decompresses into a newly allocated vector instead
  // of handing back a cached one.
  EXPECT_NE(a->data(), b->data());
}

TEST_F(SmallSet, ListFilesInTableOrder) {
  auto listed = set_.list_files();
  ASSERT_EQ(listed.size(), contents_.size());
  for (std::size_t slot = 0; slot < listed.size(); ++slot) {
    EXPECT_EQ(listed[slot].path, contents_[layout_.order[slot]].first);
    EXPECT_EQ(listed[slot].brotli.data(), stored_[slot].data()) << "stored bytes are borrowed, not copied";
  }
}

TEST_F(SmallSet, PageHashesSharedFirstThenOwn) {
  EXPECT_EQ(set_.page_hashes("index.html"),
            (std::vector<std::string_view>{"'sha256-shared1'", "'sha256-shared2'", "'sha256-index'"}));
  EXPECT_EQ(set_.page_hashes("app.js"), (std::vector<std::string_view>{"'sha256-shared1'", "'sha256-shared2'"}));
  // An unknown path gets the shared list, the same result as a known asset that has no page entry.
  EXPECT_EQ(set_.page_hashes("nowhere.html"), (std::vector<std::string_view>{"'sha256-shared1'", "'sha256-shared2'"}));
}

TEST(BrotliDecompress, DamagedStoredBytesGiveNothing) {
  Bytes good = brotli("some page text that compresses");
  // Dropping two bytes leaves the stream incomplete, and the extra zero byte puts data after the
  // stream's end. Both must be rejected, as must non-Brotli text and empty input.
  Bytes cut(good.begin(), good.end() - 2);
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes garbage = bytes("this is not brotli at all");
  EXPECT_EQ(brotli_decompress(good), bytes("some page text that compresses"));
  EXPECT_FALSE(brotli_decompress(cut).has_value());
  EXPECT_FALSE(brotli_decompress(trailing).has_value());
  EXPECT_FALSE(brotli_decompress(garbage).has_value());
  EXPECT_FALSE(brotli_decompress({}).has_value());
}

TEST(BuiltInAssets, EmptySet) {
  // A default-constructed set has no tables: every lookup misses, and page_hashes returns an empty
  // list rather than any shared hashes.
  BuiltInAssets empty;
  for (const char* path : {"index.html", ""}) {
    EXPECT_FALSE(empty.find_file(path).has_value());
    EXPECT_TRUE(empty.page_hashes(path).empty());
  }
  EXPECT_TRUE(empty.list_files().empty());
}
}  // namespace
}  // namespace velmor::context
