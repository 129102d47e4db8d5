// The load at start: what is set aside, under which name, and how many set-aside files stay.
#include "client_state/start_load.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "client_state/client_state.hpp"
#include "platform/file_fixtures.hpp"
#include "platform/files.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-03-05 18:04:09.750 UTC
const system_clock::time_point kNow =
    system_clock::time_point{seconds(1772733849)} + std::chrono::milliseconds(750);

// A load at `now` of a file that nothing holds.
Persisted load_at_start(const fs::path& state, system_clock::time_point now) {
  test_support::ManualClock clock(now);
  auto start = load_state_at_start(state, clock);
  EXPECT_FALSE(start.held.has_value()) << *start.held;
  return std::move(start.persisted);
}

struct Folder {
  test_support::TempDir root;
  fs::path data = root / "ro.vovuvizedarizod.ivozuz";
  fs::path state = data / "state.json";
  Folder() { fs::create_directories(data); }
  void write(std::string_view text) { ASSERT_TRUE(platform::write_file(state, text)); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(data))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST(StartLoad, AnUnreadableFileIsSetAsideWhole) {
  const std::string account =
      R"({"account":{"token":"c2VhbGVk","name":"Ana","avatar_url":null},"queue":[)";
  const std::string unreadable[] = {
      account,                              // cut short by a crash
      "\xEF\xBB\xBF" + account + "]}",      // a byte-order mark
      account + R"({"type":"started"}]})",  // one bad queued event
      "PK\x03\x04 not even text",
  };
  for (const auto& text : unreadable) {
    Folder f;
    f.write(text);
    EXPECT_EQ(load_at_start(f.state, kNow), Persisted{}) << text;
    EXPECT_EQ(f.names(), std::vector<std::string>{"state.json.unreadable-20260305T180409Z"});
    EXPECT_EQ(platform::read_file(f.data / "state.json.unreadable-20260305T180409Z"), text);

    // The first save writes a new file beside it and leaves the set-aside one as it was.
    ClientData data;
    data.persisted.discord_presence_off = true;
    save_state(f.state, data);
    ASSERT_FALSE(data.last_error.has_value()) << *data.last_error;
    EXPECT_TRUE(load_state(f.state).discord_presence_off);
    EXPECT_EQ(platform::read_file(f.data / "state.json.unreadable-20260305T180409Z"), text);
  }
}

// A damaged disk shows state.json as a file of a terabyte: it is moved aside whole, never read.
TEST(StartLoad, AHugeFileIsSetAsideUnread) {
  Folder f;
  ASSERT_TRUE(platform::make_sparse_file(f.state, std::uint64_t{1} << 40).has_value());
  EXPECT_EQ(load_at_start(f.state, kNow), Persisted{});
  const auto aside = f.data / "state.json.unreadable-20260305T180409Z";
  EXPECT_EQ(f.names(), std::vector<std::string>{aside.filename().string()});
  EXPECT_EQ(fs::file_size(aside), std::uint64_t{1} << 40);

  ClientData data;
  data.persisted.truckersmp_protection_off = true;
  save_state(f.state, data);
  ASSERT_FALSE(data.last_error.has_value()) << *data.last_error;
  EXPECT_TRUE(load_state(f.state).truckersmp_protection_off);
}

TEST(StartLoad, ReadableBlankAndMissingFilesStayAsTheyAre) {
  Folder f;
  EXPECT_EQ(load_at_start(f.state, kNow), Persisted{});
  EXPECT_TRUE(f.names().empty());  // nothing is created

  for (std::string blank : {"", " \r\n\t"}) {
    f.write(blank);
    EXPECT_EQ(load_at_start(f.state, kNow), Persisted{});
    EXPECT_EQ(f.names(), std::vector<std::string>{"state.json"});
  }

  Persisted persisted;
  persisted.account = Account{"plain-token", "Ana", std::nullopt};
  persisted.queue.push_back(Cancelled{"job-1", "2026-03-05T18:04:09.123Z", 20});
  f.write(persisted_json(persisted));
  EXPECT_EQ(load_at_start(f.state, kNow), persisted);
  EXPECT_EQ(platform::read_file(f.state), persisted_json(persisted));
  EXPECT_EQ(f.names(), std::vector<std::string>{"state.json"});
}

TEST(StartLoad, TheNewestThreeSetAsideFilesStay) {
  Folder f;
  ASSERT_TRUE(platform::write_file(f.data / "state.json.tmp", "left by a failed save"));
  // Two starts within one second each find a damaged file: neither overwrites the other.
  for (auto at : {kNow, kNow + std::chrono::milliseconds(100), kNow + hours(1), kNow + hours(2)}) {
    f.write("{\"queue\":[");
    load_at_start(f.state, at);
  }
  EXPECT_EQ(f.names(), (std::vector<std::string>{
                           "state.json.tmp",
                           "state.json.unreadable-20260305T180409Z-2",
                           "state.json.unreadable-20260305T190409Z",
                           "state.json.unreadable-20260305T200409Z",
                       }));
}

}  // namespace
}  // namespace korvalen
