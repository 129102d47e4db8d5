// The client program's resources as Windows reads them from this test program, which links the
// same resource object: the default window icon through the loading the window uses, the six
// images of icon group 32512, the version information, and the icon conversion's edge cases on
// icons made here (transparency from the mask, a monochrome icon, nothing to load).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/window_icon.hpp"
#include "platform/window_icon.hpp"

namespace korvalen::release_test {
namespace {

using platform::RgbaImage;

struct Rgba {
  int r, g, b, a;
};

Rgba at(const RgbaImage& image, int x, int y) {
  const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The logo is one blue stroke (#2E54A9) on a transparent ground: the most frequent opaque colour
// must be that blue, in red-green-blue order, and the corners must be transparent.
void expect_logo(const RgbaImage& image, int size) {
  ASSERT_EQ(image.width, size);
  ASSERT_EQ(image.height, size);
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(size) * size * 4);
  for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
    EXPECT_EQ(at(image, x, y).a, 0) << "corner " << x << "," << y << " of " << size;
  }
  std::map<std::tuple<int, int, int>, int> opaque;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const Rgba p = at(image, x, y);
      if (p.a == 255) ++opaque[{p.r, p.g, p.b}];
    }
  }
  ASSERT_FALSE(opaque.empty()) << size;
  auto most = opaque.begin();
  for (auto it = opaque.begin(); it != opaque.end(); ++it) {
    if (it->second > most->second) most = it;
  }
  const auto [r, g, b] = most->first;
  EXPECT_NEAR(r, 0x2E, 2) << size;
  EXPECT_NEAR(g, 0x54, 2) << size;
  EXPECT_NEAR(b, 0xA9, 2) << size;
}

TEST(DefaultWindowIcon, IsTheLogoAtTheSystemIconSize) {
  int size = GetSystemMetrics(SM_CXICON);
  if (size < 1) size = 32;
  const auto icon = platform::default_window_icon();
  ASSERT_TRUE(icon.has_value());
  expect_logo(*icon, size);
}

TEST(DefaultWindowIcon, EveryImageOfTheGroupLoads) {
  for (int size : {16, 24, 32, 48, 64, 256}) {
    const auto icon = platform::win32::resource_icon(GetModuleHandleW(nullptr), 32512, size);
    ASSERT_TRUE(icon.has_value()) << size;
    expect_logo(*icon, size);
  }
}

TEST(DefaultWindowIcon, NothingToLoadGivesNone) {
  EXPECT_FALSE(platform::win32::resource_icon(GetModuleHandleW(nullptr), 4242, 32).has_value());
  EXPECT_FALSE(platform::win32::resource_icon(nullptr, 32512, 32).has_value());
  EXPECT_FALSE(platform::win32::icon_pixels(nullptr).has_value());
}

// A 4x2 icon whose colour pixels have no alpha: the mask's set bits (the left two columns) are
// the transparent pixels, the others opaque, and the colours come out as red-green-blue.
TEST(DefaultWindowIcon, TransparencyComesFromTheMaskWithoutAlpha) {
  constexpr int kWidth = 4, kHeight = 2;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = -kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(colour, nullptr);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int i = 0; i < kWidth * kHeight; ++i)
    pixels[i] = 0x00102030;  // red 0x10, green 0x20, blue 0x30
  // One byte per row holds the four mask bits; rows are padded to 16 bits for CreateBitmap.
  const std::uint8_t mask_rows[kHeight][2] = {{0xC0, 0}, {0xC0, 0}};
  HBITMAP mask = CreateBitmap(kWidth, kHeight, 1, 1, mask_rows);
  ASSERT_NE(mask, nullptr);
  ICONINFO made{.fIcon = TRUE, .xHotspot = 0, .yHotspot = 0, .hbmMask = mask, .hbmColor = colour};
  HICON icon = CreateIconIndirect(&made);
  DeleteObject(colour);
  DeleteObject(mask);
  ASSERT_NE(icon, nullptr);
  const auto image = platform::win32::icon_pixels(icon);
  DestroyIcon(icon);
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, kWidth);
  ASSERT_EQ(image->height, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const Rgba p = at(*image, x, y);
      EXPECT_EQ(p.a, x < 2 ? 0 : 255) << x << "," << y;
      EXPECT_EQ(p.r, 0x10);
      EXPECT_EQ(p.g, 0x20);
      EXPECT_EQ(p.b, 0x30);
    }
  }
}

TEST(DefaultWindowIcon, MonochromeIconGivesNone) {
  // A monochrome icon: one bitmap of twice the height, the AND mask above the XOR image.
  const std::uint8_t rows[8][2] = {{0xF0, 0}, {0xF0, 0}, {0xF0, 0}, {0xF0, 0},
                                   {0x00, 0}, {0x60, 0}, {0x60, 0}, {0x00, 0}};
  HBITMAP both = CreateBitmap(4, 8, 1, 1, rows);
  ASSERT_NE(both, nullptr);
  ICONINFO made{.fIcon = TRUE, .xHotspot = 0, .yHotspot = 0, .hbmMask = both, .hbmColor = nullptr};
  HICON icon = CreateIconIndirect(&made);
  DeleteObject(both);
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(platform::win32::icon_pixels(icon).has_value());
  DestroyIcon(icon);
}

std::wstring version_text(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"(none)";
  return static_cast<const wchar_t*>(value);
}

std::wstring wide(const char* text) {
  std::wstring out;
  for (; *text != 0; ++text) out.push_back(static_cast<wchar_t>(*text));
  return out;
}

TEST(VersionInformation, HoldsTheFiveTextsAndTheNumericVersion) {
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  const std::wstring version = wide(KORVALEN_TEST_VERSION);
  EXPECT_EQ(version_text(block, L"CompanyName"), L"Korvalen VTC");
  EXPECT_EQ(version_text(block, L"FileDescription"), L"Korvalen Varozur");
  EXPECT_EQ(version_text(block, L"FileVersion"), version);
  EXPECT_EQ(version_text(block, L"ProductName"), L"Korvalen Varozur");
  EXPECT_EQ(version_text(block, L"ProductVersion"), version);

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (KORVALEN_TEST_MAJOR << 16) | KORVALEN_TEST_MINOR);
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KORVALEN_TEST_PATCH << 16));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(Manifest, AsksForCommonControls6PerMonitorDpiAndUtf8) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  HGLOBAL loaded = LoadResource(nullptr, found);
  ASSERT_NE(loaded, nullptr);
  const std::string text(static_cast<const char*>(LockResource(loaded)),
                         SizeofResource(nullptr, found));
  for (const char* wanted :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", ">true/pm<",
        ">PerMonitorV2, PerMonitor<", "<activeCodePage", ">UTF-8</activeCodePage>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true<"}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
  }
}

}  // namespace
}  // namespace korvalen::release_test
