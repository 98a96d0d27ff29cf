/*
 * Converts between Windows icons and RgbaImage. load_window_icon loads an icon group at the
 * large-icon size and passes it to rgba_from_icon, which reads the colour bitmap as 32-bit
 * top-down rows with red and blue swapped. icon_from_rgba goes the other way, supplying a blank
 * mask.
 */
#include "adapters/win32/window/window_icon.h"

namespace sonaquill::win32 {
namespace {

// Deletes the bitmaps GetIconInfo hands out.
struct IconBitmaps {
  ICONINFO info{};
  ~IconBitmaps() {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
};

}  // namespace

// A failed metric call returns 0, which yields 32 here.
int large_icon_size(int metric) { return metric > 0 ? metric : 32; }

std::expected<RgbaImage, std::string> load_window_icon(HMODULE module, int group) {
  int width = large_icon_size(GetSystemMetrics(SM_CXICON));
  int height = large_icon_size(GetSystemMetrics(SM_CYICON));
  auto icon =
      static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(group), IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
  if (icon == nullptr)
    return std::unexpected("the icon group cannot be loaded (error " + std::to_string(GetLastError()) + ")");
  auto image = rgba_from_icon(icon);
  // The pixels are already copied out, so the icon is destroyed whichever way the conversion went.
  DestroyIcon(icon);
  return image;
}

std::expected<RgbaImage, std::string> rgba_from_icon(HICON icon) {
  IconBitmaps bitmaps;
  // bitmaps owns what GetIconInfo fills in, so every early return below deletes both bitmaps.
  if (!GetIconInfo(icon, &bitmaps.info)) return std::unexpected(std::string("the icon cannot be read"));
  if (bitmaps.info.hbmColor == nullptr) return std::unexpected(std::string("monochrome icons are not supported"));

  BITMAP bitmap{};
  if (GetObjectW(bitmaps.info.hbmColor, sizeof bitmap, &bitmap) == 0) {
    return std::unexpected(std::string("the icon's bitmap cannot be read"));
  }
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(bitmap.bmWidth);
  image.height = static_cast<std::uint32_t>(bitmap.bmHeight);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);

  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof request.bmiHeader;
  request.bmiHeader.biWidth = bitmap.bmWidth;
  request.bmiHeader.biHeight = -bitmap.bmHeight;  // top row first
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  int rows = GetDIBits(screen, bitmaps.info.hbmColor, 0, image.height, image.pixels.data(), &request, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  if (rows != static_cast<int>(image.height)) return std::unexpected(std::string("the icon's pixels cannot be read"));
  // GetDIBits writes B, G, R, A; swapping bytes 0 and 2 of each pixel gives R, G, B, A.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);  // BGRA
  return image;
}

HICON icon_from_rgba(const RgbaImage& image) {
  std::vector<std::uint8_t> bgra = image.pixels;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  // The mask is unused with 32-bit colour; CreateIcon wants one all the same.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>((image.width + 15) / 16 * 2) * image.height, 0);
  return CreateIcon(nullptr, static_cast<int>(image.width), static_cast<int>(image.height), 1, 32, mask.data(),
                    bgra.data());
}

}  // namespace sonaquill::win32
