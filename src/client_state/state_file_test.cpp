// The protection key file and the killed writer exist only on the host's side: Windows keeps the
// key itself (data protection) and has no fork.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <limits>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "client_state/client_state.hpp"
#include "platform/files.hpp"
#include "platform/protect_testing.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/base64.hpp"

namespace korvalen {
namespace {

using test_support::TempDir;

struct StateDir {
  TempDir root;
  std::filesystem::path data = root / "ro.vovuvizedarizod.ivozuz";
  std::filesystem::path state = data / "state.json";
  StateDir() { std::filesystem::create_directories(data); }
  void write(std::string_view text) { ASSERT_TRUE(platform::write_file(state, text).has_value()); }
  std::string read() { return platform::read_file(state).value_or("<missing>"); }
};

constexpr const char* kEmpty =
    "{\"account\":null,\"queue\":[],\"active_job\":null,\"discord_presence_off\":false,"
    "\"truckersmp_protection_off\":false}";

TEST(StateFile, EmptyStateIsWrittenCompactWithAllKeys) {
  StateDir dir;
  ClientData data;
  save_state(dir.state, data);
  EXPECT_EQ(dir.read(), kEmpty);
  EXPECT_FALSE(data.last_error.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.data / "state.json.tmp"));
}

TEST(StateFile, AcceptedForms) {
  const std::string job =
      "{\"client_job_id\":\"id\",\"fingerprint\":\"fp\",\"cargo\":\"c\",\"city_src\":\"a\","
      "\"city_dst\":\"b\",\"max_speed_kmh\":88,\"fuel_used_l\":1.5}";
  auto with = [&](const std::string& more) { return job.substr(0, job.size() - 1) + more + "}"; };
  auto flags_of = [](const std::string& on_job) {
    return "{\"on_job\":" + on_job +
           ",\"delivered_flag\":false,\"cancelled_flag\":false,\"fined_flag\":false,"
           "\"toll_flag\":false,\"ferry_flag\":false,\"train_flag\":false,\"refuel_paid_flag\":"
           "false}";
  };
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {kEmpty, true},
      {"{\"queue\":[]}", true},
      {" \n{\"queue\":[],\"future_key\":{\"x\":[1,2]}}\r\n\t", true},
      {"[null,[],null]", true},
      {"[null,[],null,true,false]", true},
      {"[null,[],null,true,false,true]", false},
      {"[null,[]]", false},
      {"{}", false},
      {"\xEF\xBB\xBF" + std::string(kEmpty), false},
      {std::string(kEmpty) + "x", false},
      {"{\"queue\":[],\"queue\":[]}", false},
      {"{\"queue\":[],\"account\":{\"token\":\"t\",\"name\":\"n\"}}", true},
      {"{\"queue\":[],\"account\":[\"t\",\"n\"]}", true},
      {"{\"queue\":[],\"account\":{\"token\":\"t\"}}", false},
      {"{\"queue\":[],\"active_job\":" + job + "}", true},
      {"{\"queue\":[],\"active_job\":[\"id\",\"fp\",\"c\",\"a\",\"b\",1,2,3,4]}", true},
      {"{\"queue\":[],\"active_job\":[\"id\",\"fp\",\"c\",\"a\",\"b\",1,2,3]}", false},
      // What the tracker's last pass left to compare: optional, eight flags, a number.
      {"{\"queue\":[],\"active_job\":" +
           with(",\"previous_flags\":" + flags_of("true") + ",\"previous_fuel_l\":2") + "}",
       true},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_flags\":null,\"previous_fuel_l\":null") +
           "}",
       true},
      {"{\"queue\":[],\"active_job\":" +
           with(",\"previous_flags\":[true,false,false,false,false,false,false,true]") + "}",
       true},
      {"{\"queue\":[],\"active_job\":" +
           with(",\"previous_flags\":[true,false,false,false,false,false,false]") + "}",
       false},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_flags\":{\"on_job\":true}") + "}",
       false},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_flags\":" + flags_of("1")) + "}", false},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_fuel_l\":\"2\"") + "}", false},
      {"{\"queue\":[],\"active_job\":[\"id\",\"fp\",\"c\",\"a\",\"b\",1,2,3,4,null,5]}", true},
      {"{\"queue\":[],\"active_job\":[\"id\",\"fp\",\"c\",\"a\",\"b\",1,2,3,4,null,5,6,7,8]}",
       true},
      {"{\"queue\":[],\"active_job\":[\"id\",\"fp\",\"c\",\"a\",\"b\",1,2,3,4,null,5,6,7,8,9]}",
       false},
      // The litres and the two clocks read with the flags: optional, a number, two integers.
      {"{\"queue\":[],\"active_job\":" +
           with(",\"previous_refuel_l\":null,\"previous_plugin_clock_us\":18446744073709551615,"
                "\"previous_utc_ms\":-1") +
           "}",
       true},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_plugin_clock_us\":-1") + "}", false},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_plugin_clock_us\":1.5") + "}", false},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_utc_ms\":\"1\"") + "}", false},
      {"{\"queue\":[],\"active_job\":" + with(",\"previous_refuel_l\":true") + "}", false},
      {"{\"queue\":[],\"active_job\":{\"client_job_id\":\"id\",\"fingerprint\":\"fp\",\"cargo\":"
       "\"c\",\"city_src\":\"a\",\"city_dst\":\"b\",\"max_speed_kmh\":88}}",
       false},
      {"{\"queue\":[],\"active_job\":{\"client_job_id\":\"id\",\"fingerprint\":\"fp\",\"cargo\":"
       "\"c\",\"city_src\":\"a\",\"city_dst\":\"b\",\"planned_distance_km\":4294967296,"
       "\"max_speed_kmh\":1,\"fuel_used_l\":1}}",
       false},
      {"{\"queue\":[],\"active_job\":{\"client_job_id\":\"id\",\"fingerprint\":\"fp\",\"cargo\":"
       "\"c\",\"city_src\":\"a\",\"city_dst\":\"b\",\"income\":1.0,"
       "\"max_speed_kmh\":1,\"fuel_used_l\":1}}",
       false},
      {"{\"queue\":[{\"type\":\"cancelled\",\"clientJobId\":\"j\",\"endedAt\":\"t\"}]}", true},
      {"{\"queue\":[{\"type\":\"cancelled\",\"clientJobId\":\"j\",\"endedAt\":\"t\"},"
       "{\"type\":\"cancelled\",\"clientJobId\":\"j\"}]}",
       false},
      {"{\"queue\":{}}", false},
      // Only a repeat of a field the record reads is a fault; unknown members may repeat, and
      // so may the keys of anything inside them.
      {"{\"account\":{\"token\":\"t\",\"name\":\"n\"},\"queue\":[{\"type\":\"cancelled\","
       "\"clientJobId\":\"j\",\"endedAt\":\"t\",\"note\":{\"x\":1,\"x\":2}}]}",
       true},
      {"{\"queue\":[],\"later\":1,\"later\":[{\"a\":1,\"a\":1}]}", true},
      {"{\"queue\":[],\"account\":{\"token\":\"t\",\"name\":\"n\",\"name\":\"m\"}}", false},
      {"{\"queue\":[],\"active_job\":null,\"active_job\":null}", false},
      {"{\"queue\":[{\"type\":\"cancelled\",\"type\":\"cancelled\",\"clientJobId\":\"j\","
       "\"endedAt\":\"t\"}]}",
       false},
      {"{\"queue\":[{\"type\":\"cancelled\",\"clientJobId\":\"j\",\"endedAt\":\"t\","
       "\"penalty\":null,\"penalty\":5}]}",
       false},
      {"{\"queue\":[],\"discord_presence_off\":1}", false},
      {"{\"Queue\":[]}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_persisted(c.text).has_value(), c.valid) << c.text;
  }
  auto loaded = parse_persisted("{\"queue\":[],\"active_job\":" + job + "}");
  EXPECT_EQ(loaded->active_job->income, 0u);
  EXPECT_EQ(loaded->active_job->planned_distance_km, 0u);
  EXPECT_EQ(loaded->active_job->max_speed_kmh, 88.0f);
  auto array = parse_persisted("[[\"t\",\"n\",\"u\"],[],null,true]");
  EXPECT_EQ(array->account->avatar_url, "u");
  EXPECT_TRUE(array->discord_presence_off);
  EXPECT_FALSE(array->truckersmp_protection_off);
}

// A job goes to the file with what the tracker's last pass left to compare, after its nine keys;
// a job without it is written as before.
TEST(StateFile, ASavedJobKeepsWhatItsLastPassLeftToCompare) {
  StateDir dir;
  ClientData data;
  data.persisted.active_job = ActiveJob{
      "id",      "fp",
      "c",       "a",
      "b",       465,
      12500,     88,
      1.5f,      EventFlags{.on_job = true, .cancelled_flag = true, .refuel_paid_flag = true},
      299.75f,   40.5f,
      612000250, 1772733849500};
  const std::string nine =
      "{\"account\":null,\"queue\":[],\"active_job\":{\"client_job_id\":\"id\",\"fingerprint\":"
      "\"fp\",\"cargo\":\"c\",\"city_src\":\"a\",\"city_dst\":\"b\",\"planned_distance_km\":465,"
      "\"income\":12500,\"max_speed_kmh\":88.0,\"fuel_used_l\":1.5";
  const std::string rest = "},\"discord_presence_off\":false,\"truckersmp_protection_off\":false}";
  save_state(dir.state, data);
  EXPECT_EQ(dir.read(), nine +
                            ",\"previous_flags\":{\"on_job\":true,\"delivered_flag\":false,"
                            "\"cancelled_flag\":true,\"fined_flag\":false,\"toll_flag\":false,"
                            "\"ferry_flag\":false,\"train_flag\":false,\"refuel_paid_flag\":true},"
                            "\"previous_fuel_l\":299.75,\"previous_refuel_l\":40.5,"
                            "\"previous_plugin_clock_us\":612000250,"
                            "\"previous_utc_ms\":1772733849500" +
                            rest);
  EXPECT_EQ(load_state(dir.state), data.persisted);

  data.persisted.active_job->previous_flags.reset();
  data.persisted.active_job->previous_refuel_l.reset();
  data.persisted.active_job->previous_plugin_clock_us.reset();
  data.persisted.active_job->previous_utc_ms.reset();
  data.persisted.active_job->previous_fuel_l = std::numeric_limits<float>::quiet_NaN();
  save_state(dir.state, data);
  EXPECT_EQ(dir.read(), nine + ",\"previous_fuel_l\":null" + rest);
  // No reading at all, rather than one that compares with nothing.
  EXPECT_FALSE(load_state(dir.state).active_job->previous_fuel_l.has_value());

  data.persisted.active_job->previous_fuel_l.reset();
  save_state(dir.state, data);
  EXPECT_EQ(dir.read(), nine + rest);
  EXPECT_EQ(load_state(dir.state), data.persisted);
}

TEST(StateFile, InvalidFileLoadsEmptyAndIsLeftAlone) {
  StateDir dir;
  const std::string bad = "{\"queue\":[{\"type\":\"started\"}]}";
  dir.write(bad);
  EXPECT_EQ(load_state(dir.state), Persisted{});
  EXPECT_EQ(dir.read(), bad);
  EXPECT_EQ(load_state(dir.root / "missing" / "state.json"), Persisted{});
}

TEST(StateFile, TokenIsProtectedOnDiskAndPlainTokensAreAdopted) {
  StateDir dir;
  const std::string token = "b3c1e0f7a9d84c2e8f6a5b4c3d2e1f00b3c1e0f7a9d84c2e8f6a5b4c3d2e1f00";
  dir.write("{\"account\":{\"token\":\"" + token + "\",\"name\":\"Ana\"},\"queue\":[]}");
  ClientData data;
  data.persisted = load_state(dir.state);
  ASSERT_TRUE(data.persisted.account.has_value());
  EXPECT_EQ(data.persisted.account->token, token);
  EXPECT_FALSE(data.persisted.account->avatar_url.has_value());

  save_state(dir.state, data);
  ASSERT_FALSE(data.last_error.has_value()) << *data.last_error;
  std::string text = dir.read();
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_NE(text.find("\"avatar_url\":null"), std::string::npos);
  auto reloaded = load_state(dir.state);
  EXPECT_EQ(reloaded.account->token, token);
  EXPECT_EQ(data.persisted.account->token, token) << "memory keeps the token as sent";
#if !defined(_WIN32)
  // The key sits beside the data folder and only its owner can read it.
  auto key = protection_key_path(dir.state);
  EXPECT_EQ(key.parent_path(), dir.root.path());
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
}

ClientData signed_in_with_work(std::string token) {
  ClientData data;
  data.persisted.account = Account{std::move(token), "Ana", std::nullopt};
  data.persisted.queue.push_back(Cancelled{"job-1", "2026-03-05T18:04:09.125Z", 5});
  data.persisted.active_job = ActiveJob{"job-2",
                                        "Ets2|gravel|lyon|t|paris|s|1",
                                        "Gravier",
                                        "Lyon",
                                        "Paris",
                                        465,
                                        1,
                                        80,
                                        5,
                                        EventFlags{.on_job = true, .fined_flag = true},
                                        299.5f,
                                        std::nullopt,
                                        std::nullopt,
                                        std::nullopt};
  return data;
}

#if !defined(_WIN32)
TEST(StateFile, TokenThatCannotBeProtectedFailsTheSave) {
  StateDir dir;
  dir.write(kEmpty);
  // A folder where the key file belongs: no key can be made, even by root.
  std::filesystem::create_directories(protection_key_path(dir.state));
  ClientData data;
  data.persisted.account = Account{"secret-token", "Ana", std::nullopt};
  save_state(dir.state, data);
  ASSERT_TRUE(data.last_error.has_value());
  EXPECT_TRUE(data.last_error->starts_with("Sauvegarde locale impossible : "));
  EXPECT_EQ(dir.read(), kEmpty);
}

// A key file that holds no key (an older client killed between creating it and writing it) made
// every later save fail. It is set aside, a new key is made, and saving goes on.
TEST(StateFile, EmptyKeyFileIsSetAsideAndSavingGoesOn) {
  StateDir dir;
  auto key = protection_key_path(dir.state);
  ASSERT_TRUE(platform::write_file(key, "").has_value());
  ClientData data = signed_in_with_work("fresh-token");
  save_state(dir.state, data);
  ASSERT_FALSE(data.last_error.has_value()) << *data.last_error;
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(platform::read_file(key.string() + ".damaged").value_or("<missing>"), "");
  EXPECT_EQ(load_state(dir.state), data.persisted);
  EXPECT_EQ(dir.read().find("fresh-token"), std::string::npos);
}

// A key damaged after it sealed the stored token: that token is lost, so the account is signed
// out; the queue and the job are kept, and the next sign-in saves again under a new key.
TEST(StateFile, DamagedKeySignsOutAndKeepsTheQueueAndTheJob) {
  StateDir dir;
  auto key = protection_key_path(dir.state);
  ClientData before = signed_in_with_work("old-token");
  save_state(dir.state, before);
  ASSERT_FALSE(before.last_error.has_value());
  ASSERT_TRUE(platform::write_file(key, "short").has_value());

  ClientData data;
  data.persisted = load_state(dir.state);
  EXPECT_FALSE(data.persisted.account.has_value());
  EXPECT_EQ(data.persisted.queue, before.persisted.queue);
  EXPECT_EQ(data.persisted.active_job, before.persisted.active_job);

  save_state(dir.state, data);  // signed out: no key needed
  data.persisted.account = Account{"new-token", "Ana", std::nullopt};
  save_state(dir.state, data);
  ASSERT_FALSE(data.last_error.has_value()) << *data.last_error;
  EXPECT_EQ(platform::read_file(key.string() + ".damaged").value_or("<missing>"), "short");
  EXPECT_EQ(load_state(dir.state), data.persisted);
}

#else
// A token sealed by the system that no longer opens (the profile copied to another machine or
// account, its master key lost) is lost like one under a damaged key: the account is signed out,
// the queue and the job are kept. Its sealed form is never taken for a token in the clear.
TEST(StateFile, SealedTokenThatNoLongerOpensSignsOutAndKeepsTheQueueAndTheJob) {
  StateDir dir;
  ClientData before = signed_in_with_work("old-token");
  save_state(dir.state, before);
  ASSERT_FALSE(before.last_error.has_value()) << *before.last_error;
  std::string text = dir.read();
  const std::string field = "\"token\":\"";
  auto start = text.find(field) + field.size();
  auto end = text.find('"', start);
  auto sealed = text::decode_base64(text.substr(start, end - start));
  ASSERT_TRUE(sealed.has_value());
  // Past the blob's header: the system's check of the sealed bytes fails, as under another key.
  (*sealed)[sealed->size() - 25] ^= 1;
  dir.write(text.substr(0, start) + text::encode_base64(*sealed) + text.substr(end));

  auto loaded = load_state(dir.state);
  EXPECT_FALSE(loaded.account.has_value());
  EXPECT_EQ(loaded.queue, before.persisted.queue);
  EXPECT_EQ(loaded.active_job, before.persisted.active_job);
}
#endif

// The system refuses the stored token for a reason that passes (at log-on the user's profile not
// loaded yet): the client starts signed out but keeps the account as the file holds it, a save
// meanwhile writes it back untouched, and a later try signs it in with its token.
TEST(StateFile, ATokenThatDoesNotOpenYetIsKeptUntilItOpens) {
  StateDir dir;
  ClientData before = signed_in_with_work("old-token");
  save_state(dir.state, before);
  ASSERT_FALSE(before.last_error.has_value()) << *before.last_error;
  const std::string file = dir.read();

  platform::testing::fail_unprotect(platform::testing::kRefusalForNow);
  ClientState state(dir.state, ClientData{.persisted = load_state(dir.state)});
  auto data = state.lock();
  EXPECT_FALSE(data->persisted.account.has_value());
  ASSERT_TRUE(data->persisted.sealed_account.has_value());
  EXPECT_EQ(data->persisted.sealed_account->name, "Ana");
  EXPECT_EQ(data->persisted.queue, before.persisted.queue);
  EXPECT_EQ(data->persisted.active_job, before.persisted.active_job);

  data->persisted.discord_presence_off = true;
  data.save();
  ASSERT_FALSE(data->last_error.has_value()) << *data->last_error;
  std::string expected = file;
  const std::string off = "\"discord_presence_off\":false";
  expected.replace(expected.find(off), off.size(), "\"discord_presence_off\":true");
  EXPECT_EQ(dir.read(), expected);

  platform::testing::fail_unprotect(platform::testing::kRefusalForNow);
  EXPECT_FALSE(data.reopen_sealed_account());
  EXPECT_TRUE(data->persisted.sealed_account.has_value());
  EXPECT_TRUE(data.reopen_sealed_account());
  EXPECT_EQ(data->persisted.account, (Account{"old-token", "Ana", std::nullopt}));
  EXPECT_FALSE(data->persisted.sealed_account.has_value());
  EXPECT_EQ(load_state(dir.state).account, data->persisted.account);
}

// While the token waits, a sign-in replaces the account, and a later refusal for good (a profile
// from another machine; on the host a key damaged since) drops it: neither comes back.
TEST(StateFile, AWaitingAccountGivesWayToASignInOrALoss) {
  for (bool sign_in : {true, false}) {
    SCOPED_TRACE(sign_in ? "sign-in" : "lost");
    StateDir dir;
    ClientData before = signed_in_with_work("old-token");
    save_state(dir.state, before);
    platform::testing::fail_unprotect(platform::testing::kRefusalForNow);
    ClientState state(dir.state, ClientData{.persisted = load_state(dir.state)});
    auto data = state.lock();
    ASSERT_TRUE(data->persisted.sealed_account.has_value());
    if (sign_in) {
      data->persisted.account = Account{"new-token", "Bea", std::nullopt};
      data.save();
    } else {
#if defined(_WIN32)
      platform::testing::fail_unprotect(0x8009000B);  // NTE_BAD_KEY_STATE
#else
      ASSERT_TRUE(platform::write_file(protection_key_path(dir.state), "short").has_value());
#endif
    }
    EXPECT_FALSE(data.reopen_sealed_account());
    EXPECT_FALSE(data->persisted.sealed_account.has_value());
    data.save();
    ASSERT_FALSE(data->last_error.has_value()) << *data->last_error;
    auto loaded = load_state(dir.state);
    EXPECT_EQ(loaded.account, data->persisted.account);
    EXPECT_EQ(loaded.account.has_value(), sign_in);
    EXPECT_FALSE(loaded.sealed_account.has_value());
    EXPECT_EQ(loaded.queue, before.persisted.queue);
  }
}

TEST(StateFile, FailedSaveSetsLastErrorUntilReplaced) {
  StateDir dir;
  ClientData data;
  std::filesystem::remove_all(dir.data);
  save_state(dir.state, data);
  ASSERT_TRUE(data.last_error.has_value());
  EXPECT_TRUE(data.last_error->starts_with("Sauvegarde locale impossible : ")) << *data.last_error;
  std::filesystem::create_directories(dir.data);
  save_state(dir.state, data);
  EXPECT_TRUE(data.last_error.has_value()) << "a later success does not clear it";
  EXPECT_EQ(dir.read(), kEmpty);

  // A move that fails (the target is a folder) leaves the temporary file and the old content.
  std::filesystem::remove(dir.state);
  std::filesystem::create_directories(dir.state / "blocker");
  data.last_error.reset();
  save_state(dir.state, data);
  EXPECT_TRUE(data.last_error.has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.data / "state.json.tmp"));
}

#if !defined(_WIN32)
// A process killed at any moment while saving never leaves a file that fails to load.
TEST(StateFile, KilledWriterLeavesOldOrNewFile) {
  StateDir dir;
  ClientData seed;
  save_state(dir.state, seed);
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ClientData data;
      data.persisted.account = Account{"token-of-round", "Ana", "https://a.example/x.png"};
      for (int i = 0;; ++i) {
        data.persisted.queue.push_back(
            Cancelled{"job-" + std::to_string(i), "2026-03-05T18:04:09.125Z", i});
        save_state(dir.state, data);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto text = platform::read_file(dir.state);
    ASSERT_TRUE(text.has_value());
    auto parsed = parse_persisted(*text);
    ASSERT_TRUE(parsed.has_value()) << "round " << round << ": " << parsed.error();
  }
}

#endif

}  // namespace
}  // namespace korvalen
