#include "app/page_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "adapters/win32/wine_support.h"

namespace sonaquill::win32::test {
namespace {

// The page is stored brotli-compressed in the executable; the Windows build has its own build
// of the decoder. Every entry must come back whole, and the start page be the one built.
TEST(PageAssets, EveryEntryDecompressesToItsRecordedSize) {
  const AssetTable& table = page_assets();
  if (table.empty()) GTEST_SKIP() << "built without the page";
  for (const AssetEntry& entry : table.entries()) {
    auto bytes = table.get(entry.path);
    ASSERT_TRUE(bytes.has_value()) << entry.path;
    EXPECT_EQ(bytes->size(), entry.unpacked) << entry.path;
  }
  auto index = serve_asset(table, "/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->mime_type, "text/html");
  auto dist = environment("SONAQUILL_WEB_DIST");
  if (!dist) return;
  std::ifstream file(std::filesystem::path(*dist) / "index.html", std::ios::binary);
  std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(index->bytes, expected);
}

}  // namespace
}  // namespace sonaquill::win32::test
