// The settings reading, the claim of a request, the answer's write and the refusal of a waiting
// request, over real files; the claim and the answer also against a client working at the same
// time.
#include "lib/request_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::plugin {
namespace {

namespace fs = std::filesystem;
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
  EXPECT_FALSE(fs::exists(request));
  EXPECT_EQ(read_file(result), "m-9 refused non\n");
  // Nothing of the plugin's own names stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RefusePendingRequest, NoRequestOrNoIdentifierGivesNoAnswer) {
  TempDir dir;
  EXPECT_FALSE(refuse_pending_request(dir.path(), "non"));
  write_file(dir.path() / "korvalen-mission.txt", " \r\n");
  EXPECT_FALSE(refuse_pending_request(dir.path(), "non"));
  EXPECT_FALSE(fs::exists(dir.path() / "korvalen-mission.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "korvalen-mission-result.txt"));
  // Not UTF-8: claimed and dropped without an answer, like a blank request.
  write_file(dir.path() / "korvalen-mission.txt", "m-1 \xc3\x28\n");
  EXPECT_FALSE(refuse_pending_request(dir.path(), "non"));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// An answer whose move is refused waits as the plugin's temporary file and reaches the result
// file at the next look at the files; a leftover cut short is never moved into place.
TEST(WriteResult, AnAnswerThatCannotBeMovedYetArrivesAtTheNextEvent) {
  TempDir dir;
  const auto result = dir.path() / "korvalen-mission-result.txt";
  // A non-empty folder in the result's place refuses the move, as a reader holding the file
  // does on Windows.
  write_file(result / "held", "");
  write_result(dir.path(), MissionRefusal{"m-3", "non"});
  EXPECT_TRUE(fs::is_directory(result));
  fs::remove_all(result);
  EXPECT_FALSE(claim_request(dir.path()));  // no request, but the answer goes into place
  EXPECT_EQ(read_file(result), "m-3 refused non\n");
  EXPECT_FALSE(fs::exists(dir.path() / "korvalen-mission-result.txt.tmp"));

  write_file(dir.path() / "korvalen-mission-result.txt.tmp", "m-4 ok a.b c.d app");
  EXPECT_FALSE(claim_request(dir.path()));
  EXPECT_EQ(read_file(result), "m-3 refused non\n");
  EXPECT_FALSE(fs::exists(dir.path() / "korvalen-mission-result.txt.tmp"));
}

// The client moves each request into place with a rename, at any moment. Every request it
// writes must end up claimed by the plugin, overwritten while still unread (the client's rename
// swaps the unread one out, here, so the test sees it) or still waiting: none may be deleted
// unread.
TEST(ClaimRequest, NoRequestOfABusyClientIsDeletedUnread) {
  TempDir dir;
  constexpr int kRequests = 2000;
  const auto request = dir.path() / "korvalen-mission.txt";
  std::atomic<bool> writing{true};
  std::set<std::string> claimed;
  std::thread plugin([&] {
    auto claim = [&] {
      if (auto text = claim_request(dir.path())) claimed.insert(*text);
    };
    while (writing) claim();
    claim();
  });
  std::set<std::string> overwritten;
  for (int i = 0; i < kRequests; ++i) {
    const std::string line = "m-" + std::to_string(i) + " calais lyon - - - - -\n";
    const auto temp = dir.path() / ("korvalen-mission.txt." + std::to_string(i) + ".tmp");
    write_file(temp, line);
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, request.c_str(), RENAME_EXCHANGE) == 0) {
      overwritten.insert(read_file(temp));  // the request that was still waiting
      fs::remove(temp);
    } else {
      ASSERT_EQ(errno, ENOENT);
      fs::rename(temp, request);
    }
  }
  writing = false;
  plugin.join();
  std::vector<std::string> lost;
  for (int i = 0; i < kRequests; ++i) {
    const std::string line = "m-" + std::to_string(i) + " calais lyon - - - - -\n";
    if (!claimed.contains(line) && !overwritten.contains(line)) lost.push_back(line);
  }
  EXPECT_TRUE(lost.empty()) << lost.size() << " requests deleted unread, the first: " << lost[0];
}

// The client reads the result every 100 ms while the plugin may be answering: it reads the
// previous answer or the new one, never an empty or partial line.
TEST(WriteResult, AReaderNeverSeesAPartialAnswer) {
  TempDir dir;
  const MissionResult first = MissionSuccess{"m-1", "tesco.calais", "lidl.lyon", "apples"};
  const MissionResult second = MissionRefusal{"m-2", std::string(3000, 'x')};
  const std::set<std::string> whole = {format_result_line(first), format_result_line(second)};
  write_result(dir.path(), first);
  std::atomic<bool> writing{true};
  std::thread plugin([&] {
    for (int i = 0; i < 400; ++i) write_result(dir.path(), i % 2 ? first : second);
    writing = false;
  });
  int reads = 0;
  int partial = 0;
  while (writing) {
    ++reads;
    if (!whole.contains(read_file(dir.path() / "korvalen-mission-result.txt"))) ++partial;
  }
  plugin.join();
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace korvalen::plugin
