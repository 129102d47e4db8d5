// The settings reading and the refusal of a waiting request, over real files.
#include "lib/request_files.hpp"

#include <gtest/gtest.h>

#include "testing/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::plugin {
namespace {

using korvalen::test_support::TempDir;
using test_support::read_file;
using test_support::write_file;

TEST(TruckersmpAllowed, ReadsTheSettingsFile) {
  TempDir dir;
  EXPECT_FALSE(truckersmp_allowed(dir.path()));
  write_file(dir.path() / "korvalen-reglages.txt", "truckersmp autoriser\n");
  EXPECT_TRUE(truckersmp_allowed(dir.path()));
  write_file(dir.path() / "korvalen-reglages.txt", "truckersmp autoriser\xff\n");
  EXPECT_FALSE(truckersmp_allowed(dir.path()));  // not UTF-8
}

TEST(RefusePendingRequest, AnswersEvenAMalformedRequestAndDeletesIt) {
  TempDir dir;
  auto request = dir.path() / "korvalen-mission.txt";
  auto result = dir.path() / "korvalen-mission-result.txt";
  write_file(request, "  m-9 seven fields only - - -\n");
  auto refusal = refuse_pending_request(dir.path(), "non");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->id, "m-9");
  EXPECT_FALSE(std::filesystem::exists(request));
  EXPECT_EQ(read_file(result), "m-9 refused non\n");
}

TEST(RefusePendingRequest, NoRequestOrNoIdentifierGivesNoAnswer) {
  TempDir dir;
  EXPECT_FALSE(refuse_pending_request(dir.path(), "non"));
  write_file(dir.path() / "korvalen-mission.txt", " \r\n");
  EXPECT_FALSE(refuse_pending_request(dir.path(), "non"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "korvalen-mission.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "korvalen-mission-result.txt"));
  write_file(dir.path() / "korvalen-mission.txt", "m-1 \xc3\x28\n");  // not UTF-8: left alone
  EXPECT_FALSE(refuse_pending_request(dir.path(), "non"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "korvalen-mission.txt"));
}

}  // namespace
}  // namespace korvalen::plugin
