/*
 * Tests check an AssetTable, a list of path entries over one compressed blob. It must return each
 * file's exact bytes only for its exact path, and identical files must share storage. Damaging
 * entries or blob bytes must make only the affected entry yield nothing. serve_asset maps a
 * request path to bytes plus a MIME type chosen by extension: empty or "/" gives the start page,
 * and any query or fragment is ignored.
 */
#include "host/asset_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace sonaquill::test {
const AssetTable& fixture_assets();
}

namespace sonaquill {
namespace {

// Reads a fixture file whole in binary mode; a missing file yields an empty vector.
std::vector<std::uint8_t> fixture_file(const std::string& relative) {
  std::ifstream in(std::string(SONAQUILL_FIXTURE_DIST) + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AssetTable, YieldsEveryFileWholeByItsExactPath) {
  const AssetTable& table = test::fixture_assets();
  std::vector<std::string> keys;
  for (const AssetEntry& entry : table.entries()) keys.emplace_back(entry.path);
  // Entries come in byte order of their paths.
  EXPECT_THAT(keys, ::testing::ElementsAre("/assets/app.js", "/images/sonaquill_logo.png", "/index.html", "/logo.png"));
  for (const std::string& key : keys) {
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(*bytes, fixture_file(key)) << key;
  }
}

TEST(AssetTable, IdenticalContentsAreStoredOnce) {
  const AssetTable& table = test::fixture_assets();
  const AssetEntry* logo = nullptr;
  const AssetEntry* copy = nullptr;
  for (const AssetEntry& entry : table.entries()) {
    if (entry.path == "/logo.png") logo = &entry;
    if (entry.path == "/images/sonaquill_logo.png") copy = &entry;
  }
  ASSERT_TRUE(logo && copy);
  // Both paths point at the same stored range, so the logo's bytes are kept once in the blob.
  EXPECT_EQ(logo->offset, copy->offset);
  EXPECT_EQ(table.get("/logo.png"), table.get("/images/sonaquill_logo.png"));
}

TEST(AssetTable, PathsThatAreNotKeysYieldNothing) {
  const AssetTable& table = test::fixture_assets();
  // Lookup is exact: a missing leading slash, a case difference, a trailing or doubled slash, or a
  // bare directory prefix finds nothing.
  for (const char* path :
       {"index.html", "/index.htm", "/INDEX.html", "", "/", "/assets", "/index.html/", "//index.html"}) {
    EXPECT_FALSE(table.get(path)) << path;
  }
  EXPECT_FALSE(empty_asset_table().get("/index.html"));
}

TEST(AssetTable, StoredBytesThatDoNotDecompressToTheirSizeYieldNothing) {
  const AssetTable& table = test::fixture_assets();
  std::vector<AssetEntry> entries(table.entries().begin(), table.entries().end());
  const AssetEntry& index =
      *std::find_if(entries.begin(), entries.end(), [](const AssetEntry& e) { return e.path == "/index.html"; });
  // Each case damages a copy of the entries or of the blob, for /index.html only.
  struct Case {
    const char* label;
    void (*damage)(std::vector<AssetEntry>&, std::vector<std::uint8_t>&, const AssetEntry&);
  };
  // Each damage must make decoding fail its checks. The cases are: a flipped byte in the middle of
  // the stored range; a stored length one short; a recorded unpacked size one smaller than the
  // real output (too long) or one larger (too short); and an offset at the blob's end, which puts
  // the range outside it.
  const Case cases[] = {
      {"corrupt byte", [](auto&, auto& b, const AssetEntry& e) { b[e.offset + e.stored / 2] ^= 0xff; }},
      {"truncated",
       [](auto& es, auto&, const AssetEntry& e) {
         for (auto& x : es)
           if (x.path == e.path) x.stored -= 1;
       }},
      {"longer than recorded",
       [](auto& es, auto&, const AssetEntry& e) {
         for (auto& x : es)
           if (x.path == e.path) x.unpacked -= 1;
       }},
      {"shorter than recorded",
       [](auto& es, auto&, const AssetEntry& e) {
         for (auto& x : es)
           if (x.path == e.path) x.unpacked += 1;
       }},
      {"range outside the blob",
       [](auto& es, auto& b, const AssetEntry& e) {
         for (auto& x : es)
           if (x.path == e.path) x.offset = std::uint32_t(b.size());
       }},
  };
  for (const Case& c : cases) {
    std::vector<AssetEntry> damaged_entries = entries;
    std::vector<std::uint8_t> damaged_blob(table.blob().begin(), table.blob().end());
    c.damage(damaged_entries, damaged_blob, index);
    // Each damaged table is built from its own copies, so the shared fixture stays intact for the
    // later cases.
    AssetTable damaged(damaged_entries, damaged_blob);
    EXPECT_FALSE(damaged.get("/index.html")) << c.label;
    // The damage stays local: other entries still decode.
    EXPECT_TRUE(damaged.get("/assets/app.js")) << c.label << ": other entries are unaffected";
  }
}

TEST(AssetServing, StartPageQueriesAndContentTypes) {
  const AssetTable& table = test::fixture_assets();
  struct Case {
    const char* request = nullptr;
    std::optional<std::string_view> type;
  };
  // Empty and "/" both serve the start page, and the query and fragment are cut off before lookup.
  const Case cases[] = {
      {"/", "text/html"},
      {"", "text/html"},
      {"/index.html?x=1#top", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/logo.png", "image/png"},
      {"/missing.css", std::nullopt},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(table, c.request);
    ASSERT_EQ(served.has_value(), c.type.has_value()) << c.request;
    if (served) {
      EXPECT_EQ(served->mime_type, *c.type) << c.request;
    }
  }
  // Extensions compare without case, and a dot in a directory name is not an extension.
  EXPECT_EQ(asset_mime_type("/a/B.CSS"), "text/css");
  EXPECT_EQ(asset_mime_type("/sonaquill.mp4"), "video/mp4");
  EXPECT_EQ(asset_mime_type("/dir.d/file"), "application/octet-stream");
}

}  // namespace
}  // namespace sonaquill
