#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonaquill {

// One stored file: its URL path (with the leading "/") and where its brotli form lies in
// the table's blob. Entries with identical contents share one range.
struct AssetEntry {
  std::string_view path;
  std::uint32_t offset;    // into the blob
  std::uint32_t stored;    // bytes of brotli data
  std::uint32_t unpacked;  // bytes once decompressed
};

// The page's files, fixed at build time (tools/asset_table_gen writes one per folder).
// Read-only and usable from any thread. Entries are sorted by path, byte order.
class AssetTable {
 public:
  constexpr AssetTable() = default;
  constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint8_t> blob)
      : entries_(entries), blob_(blob) {}

  // The whole file for an exact path ("/index.html"), decompressed; nullopt when the path is
  // not a key or its stored bytes do not decompress to exactly the recorded size.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const std::uint8_t> blob() const { return blob_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint8_t> blob_;
};

// The content type a server gives a file, from its extension ("text/html", ...).
std::string_view asset_mime_type(std::string_view path);

// What a window backend or server answers for a request path of the application's origin:
// "/" is the start page, a query or fragment is dropped, the rest is an exact table path.
struct ServedAsset {
  std::string_view mime_type;
  std::vector<std::uint8_t> bytes;
};
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// A table without entries, for hosts built without the page.
const AssetTable& empty_asset_table();

}  // namespace sonaquill
