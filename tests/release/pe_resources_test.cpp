// The Windows build's programs, read as files on the host: each one that carries the client's
// resources has icon group 32512 with its six 32-bit images (bitmaps for 16 to 64 pixels, PNG for
// 256), the version information with its five texts, the manifest, and the subsystem it is meant
// to have. A file that is cut short is refused, not misread.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "pe_resources.hpp"

namespace korvalen::release_test {
namespace {

constexpr std::uint32_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

struct Program {
  const char* file;
  std::uint16_t subsystem;
};
void PrintTo(const Program& program, std::ostream* out) {
  *out << program.file;
}

// The programs and their subsystems are listed by the build (KORVALEN_RESOURCE_PROGRAMS).
class ProgramResources : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramResources, CarryTheClientsResources) {
  const std::string path = std::string(KORVALEN_WINDOWS_BIN) + "/" + GetParam().file;
  const auto file = read_file(path);
  ASSERT_FALSE(file.empty()) << path;
  auto resources = read_pe_resources(file);
  ASSERT_TRUE(resources.has_value()) << path << ": " << resources.error();
  EXPECT_EQ(resources->subsystem, GetParam().subsystem);

  const auto& groups = resources->by_type[kGroupIcon];
  ASSERT_TRUE(groups.contains(32512));
  auto group = read_icon_group(groups.at(32512));
  ASSERT_TRUE(group.has_value()) << group.error();
  std::vector<int> sizes;
  for (const IconGroupEntry& entry : *group) {
    sizes.push_back(entry.width);
    EXPECT_EQ(entry.height, entry.width);
    EXPECT_EQ(entry.bit_count, 32);
    EXPECT_EQ(entry.planes, 1);
    ASSERT_TRUE(resources->by_type[kIcon].contains(entry.icon_id)) << entry.icon_id;
    const auto& image = resources->by_type[kIcon].at(entry.icon_id);
    ASSERT_EQ(image.size(), entry.bytes);
    ASSERT_GE(image.size(), 40u);
    if (entry.width == 256) {
      // PNG: signature, then IHDR with 256 x 256, 8 bits, colour type 6 (RGBA).
      EXPECT_EQ(std::string(image.begin() + 1, image.begin() + 4), "PNG");
      EXPECT_EQ(std::string(image.begin() + 12, image.begin() + 16), "IHDR");
      EXPECT_EQ(image[16 + 2] << 8 | image[16 + 3], 256);
      EXPECT_EQ(image[20 + 2] << 8 | image[20 + 3], 256);
      EXPECT_EQ(image[24], 8);
      EXPECT_EQ(image[25], 6);
    } else {
      // BITMAPINFOHEADER: its size, the width, the colour and mask rows, 32 bits per pixel, then
      // the pixels and the mask (rows of 32-bit units).
      EXPECT_EQ(le32(image, 0), 40u);
      EXPECT_EQ(le32(image, 4), std::uint32_t(entry.width));
      EXPECT_EQ(le32(image, 8), std::uint32_t(entry.width * 2));
      EXPECT_EQ(image[14] | image[15] << 8, 32);
      const std::size_t w = entry.width;
      EXPECT_EQ(image.size(), 40 + w * w * 4 + (w + 31) / 32 * 4 * w);
    }
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  ASSERT_TRUE(resources->by_type[kVersion].contains(1));
  auto version = read_version_info(resources->by_type[kVersion].at(1));
  ASSERT_TRUE(version.has_value()) << version.error();
  EXPECT_EQ(version->strings, (std::map<std::string, std::string>{
                                  {"CompanyName", "Korvalen VTC"},
                                  {"FileDescription", "Korvalen Varozur"},
                                  {"FileVersion", KORVALEN_TEST_VERSION},
                                  {"ProductName", "Korvalen Varozur"},
                                  {"ProductVersion", KORVALEN_TEST_VERSION},
                              }));
  EXPECT_EQ(version->file_version_ms, KORVALEN_TEST_MAJOR << 16 | KORVALEN_TEST_MINOR);
  EXPECT_EQ(version->file_version_ls, KORVALEN_TEST_PATCH << 16);
  EXPECT_EQ(version->product_version_ms, version->file_version_ms);
  EXPECT_EQ(version->product_version_ls, version->file_version_ls);
  EXPECT_EQ(version->file_type, 1u);  // an application

  ASSERT_TRUE(resources->by_type[kManifest].contains(1));
  const auto& manifest = resources->by_type[kManifest].at(1);
  const std::string text(manifest.begin(), manifest.end());
  for (const char* wanted :
       {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", ">true/pm<",
        ">PerMonitorV2, PerMonitor<", ">UTF-8</activeCodePage>"}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
  }
}

INSTANTIATE_TEST_SUITE_P(WindowsBuild, ProgramResources,
                         ::testing::Values(KORVALEN_RESOURCE_PROGRAMS), [](const auto& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

TEST(PeReader, RefusesCutOrForeignFiles) {
  const std::string path = std::string(KORVALEN_WINDOWS_BIN) + "/korvalen_stand_in.exe";
  const auto file = read_file(path);
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(read_pe_resources(file).has_value());
  // Cut at every kilobyte up to the resources' end: each cut either still reads (the resources
  // lie before the cut) or is refused; none crashes or reads past the end.
  for (std::size_t cut = 0; cut < file.size(); cut += 1024) {
    auto part = read_pe_resources(std::span(file.data(), cut));
    if (part) {
      EXPECT_TRUE(part->by_type.contains(kGroupIcon));
    }
  }
  const std::vector<std::uint8_t> text = {'#', '!', '/', 'b', 'i', 'n'};
  EXPECT_FALSE(read_pe_resources(text).has_value());
  EXPECT_FALSE(read_icon_group(std::vector<std::uint8_t>{0, 0, 2, 0, 1, 0}).has_value());
  EXPECT_FALSE(read_version_info(std::vector<std::uint8_t>(16, 0)).has_value());
}

}  // namespace
}  // namespace korvalen::release_test
