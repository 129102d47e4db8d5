// The default window icon on Windows: the program's application icon resource at the system's
// icon size, its bitmaps read back as RGBA, with the mask as alpha for an icon that has none.
#include "platform/win32/window_icon.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvalen::platform::win32 {
namespace {

// The number the system gives a program's own application icon.
constexpr int kApplicationIcon = 32512;

// Closes what GetIconInfo hands over, on every path.
struct IconBitmaps {
  ICONINFO info{};
  ~IconBitmaps() {
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  }
};

struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() {
    if (dc != nullptr) ReleaseDC(nullptr, dc);
  }
};

// A bitmap's pixels as 32-bit rows from the top (blue, green, red, alpha or unused).
std::optional<std::vector<std::uint8_t>> top_down_bgra(HDC dc, HBITMAP bitmap, int width,
                                                       int height) {
  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  request.bmiHeader.biWidth = width;
  request.bmiHeader.biHeight = -height;  // negative: the first row is the top one
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 4);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &request,
                DIB_RGB_COLORS) != height) {
    return std::nullopt;
  }
  return pixels;
}

}  // namespace

std::optional<RgbaImage> icon_pixels(HICON icon) {
  if (icon == nullptr) return std::nullopt;
  IconBitmaps bitmaps;
  if (!GetIconInfo(icon, &bitmaps.info)) return std::nullopt;
  // A monochrome icon keeps its image and its mask in one bitmap, with no colour bitmap.
  if (bitmaps.info.hbmColor == nullptr || bitmaps.info.hbmMask == nullptr) return std::nullopt;
  BITMAP colour{};
  if (GetObjectW(bitmaps.info.hbmColor, sizeof colour, &colour) != sizeof colour)
    return std::nullopt;
  if (colour.bmWidth <= 0 || colour.bmHeight <= 0 || colour.bmWidth > 4096 ||
      colour.bmHeight > 4096) {
    return std::nullopt;
  }
  const int width = colour.bmWidth;
  const int height = colour.bmHeight;
  ScreenDc screen;
  if (screen.dc == nullptr) return std::nullopt;
  auto bgra = top_down_bgra(screen.dc, bitmaps.info.hbmColor, width, height);
  if (!bgra) return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  bool has_alpha = false;
  for (std::size_t i = 0; i < count && !has_alpha; ++i) has_alpha = (*bgra)[i * 4 + 3] != 0;
  std::vector<std::uint8_t> mask;
  if (!has_alpha) {
    // The mask of a colour icon has the colour bitmap's size; read as 32 bits, a set bit is white.
    auto mask_pixels = top_down_bgra(screen.dc, bitmaps.info.hbmMask, width, height);
    if (!mask_pixels) return std::nullopt;
    mask = std::move(*mask_pixels);
  }

  RgbaImage image{.width = width, .height = height, .pixels = std::vector<std::uint8_t>(count * 4)};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* from = bgra->data() + i * 4;
    std::uint8_t* to = image.pixels.data() + i * 4;
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = has_alpha ? from[3] : (mask[i * 4] != 0 ? 0 : 255);
  }
  return image;
}

std::optional<RgbaImage> resource_icon(HMODULE module, int id, int size) {
  if (module == nullptr || size < 1) return std::nullopt;
  // LR_SHARED is not used: the icon is destroyed here, once converted.
  HANDLE loaded = LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
  if (loaded == nullptr) return std::nullopt;
  HICON icon = static_cast<HICON>(loaded);
  auto image = icon_pixels(icon);
  DestroyIcon(icon);
  return image;
}

}  // namespace korvalen::platform::win32

namespace korvalen::platform {

std::optional<RgbaImage> default_window_icon() {
  int size = GetSystemMetrics(SM_CXICON);
  if (size < 1) size = 32;
  return win32::resource_icon(GetModuleHandleW(nullptr), win32::kApplicationIcon, size);
}

}  // namespace korvalen::platform
