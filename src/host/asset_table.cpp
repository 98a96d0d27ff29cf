/*
 * Serves the page's embedded files: get binary-searches the path-sorted entries and
 * brotli-decompresses the entry's blob range into a buffer of the recorded size. serve_asset maps
 * a request path to a table path and pairs the bytes with a content type from asset_mime_type.
 */
#include "host/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace sonaquill {

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  // lower_bound depends on the byte-order sort; a near hit such as "/a" landing on "/ab" fails the
  // equality test below.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  if (it == entries_.end() || it->path != path) return std::nullopt;
  // Widened to size_t so offset plus stored cannot wrap in 32 bits before the bounds check.
  if (std::size_t(it->offset) + it->stored > blob_.size()) return std::nullopt;

  std::vector<std::uint8_t> out(it->unpacked);
  std::size_t out_size = out.size();
  // A stream longer than recorded stops with output still pending; a shorter one ends early.
  BrotliDecoderResult result = BrotliDecoderDecompress(it->stored, blob_.data() + it->offset, &out_size, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || out_size != out.size()) return std::nullopt;
  return out;
}

std::string_view asset_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  // A dot counts only after the last slash: "/v1.2/app" has no extension, while "/a/b.JS" yields
  // ".JS", which the lowercasing compare matches to text/javascript.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view extension = path.substr(dot);
    for (const auto& [suffix, type] : kTypes) {
      if (std::equal(suffix.begin(), suffix.end(), extension.begin(), extension.end(),
                     [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b); })) {
        return type;
      }
    }
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  // For example "/?x=1" is cut to "/", and both "" and "/" are then served as "/index.html".
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  auto bytes = table.get(path);
  if (!bytes) return std::nullopt;
  return ServedAsset{asset_mime_type(path), std::move(*bytes)};
}

const AssetTable& empty_asset_table() {
  static constexpr AssetTable table;
  return table;
}

}  // namespace sonaquill
