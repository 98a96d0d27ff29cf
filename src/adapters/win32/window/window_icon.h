#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace sonaquill::win32 {

// An image as rows of 8-bit R, G, B, A samples, top row first.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The icon's size for a window: the system's large-icon metric, 32 when it is 0 or less.
int large_icon_size(int metric);

// Icon group `group` of `module`, loaded at the large-icon size and turned into RGBA.
std::expected<RgbaImage, std::string> load_window_icon(HMODULE module, int group);

// The colour image of an icon. An icon without a colour bitmap fails with "monochrome icons are
// not supported".
std::expected<RgbaImage, std::string> rgba_from_icon(HICON icon);

// A window icon made from an RGBA image; null when the system refuses it. The caller destroys
// it (DestroyIcon) once no window uses it.
HICON icon_from_rgba(const RgbaImage& image);

}  // namespace sonaquill::win32
