// The rows compiled into the client are the two libraries of the build, whole and in order.
#include "payload/carried_plugins.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"

namespace korvalen::payload {
namespace {

TEST(CarriedPlugins, TwoRowsInOrderWithTheBuiltLibraries) {
  auto rows = carried_plugins();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file_name, "scs-telemetry.dll");
  EXPECT_EQ(rows[1].file_name, "korvalen_plugin.dll");
  auto telemetry = platform::read_file(KORVALEN_TELEMETRY_DLL_PATH);
  auto plugin = platform::read_file(KORVALEN_PLUGIN_DLL_PATH);
  ASSERT_TRUE(telemetry && plugin);
  EXPECT_TRUE(rows[0].bytes == *telemetry);
  EXPECT_TRUE(rows[1].bytes == *plugin);
  for (const auto& row : rows) EXPECT_EQ(row.bytes.substr(0, 2), "MZ") << row.file_name;
}

}  // namespace
}  // namespace korvalen::payload
