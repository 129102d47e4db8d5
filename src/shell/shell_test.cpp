#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "shell/bridge.hpp"
#include "shell/embedded_file.hpp"
#include "shell/task_runner.hpp"
#include "tests/support/json_printer.hpp"

namespace korvalen::shell {
namespace {

struct Collected {
  std::vector<std::string> envelopes;
  Reply::Sink sink() {
    return [this](std::string envelope) { envelopes.push_back(std::move(envelope)); };
  }
};

TEST(Bridge, EnvelopesCarryTheJsonValueAsIs) {
  EXPECT_EQ(reply_envelope(null_answer()), R"({"ok":null})");
  EXPECT_EQ(reply_envelope(Answer(std::string(R"({"a":[1,2]})"))), R"({"ok":{"a":[1,2]}})");
  EXPECT_EQ(reply_envelope(error_answer("Échec \"x\"")), R"({"err":"Échec \"x\""})");
  EXPECT_EQ(reply_envelope(std::unexpected(std::string(R"({"code":"gone","message":"m"})"))),
            R"({"err":{"code":"gone","message":"m"}})");
}

TEST(Bridge, DeliversNameAndArgumentsToTheTaker) {
  Collected out;
  std::string seen_name;
  json::Value seen_args;
  auto take = [&](Invoke& call) {
    seen_name = call.command;
    seen_args = call.args;
    call.reply(Answer(std::string("true")));
    return true;
  };
  deliver_call(R"({"cmd":"set_discord_presence","args":{"enabled":false}})", Reply(out.sink()),
               take);
  EXPECT_EQ(seen_name, "set_discord_presence");
  EXPECT_EQ(seen_args, json::Value::parse(R"({"enabled":false})"));
  // Absent and null arguments are both the empty object.
  deliver_call(R"({"cmd":"get_status"})", Reply(out.sink()), take);
  EXPECT_EQ(seen_args, json::Value::object());
  deliver_call(R"({"cmd":"get_status","args":null})", Reply(out.sink()), take);
  EXPECT_EQ(seen_args, json::Value::object());
  EXPECT_EQ(out.envelopes, (std::vector<std::string>(3, R"({"ok":true})")));
}

TEST(Bridge, MalformedCallsAndUntakenNamesAreAnsweredWithAnError) {
  struct Case {
    std::string message;
    std::string error;
  };
  const Case cases[] = {
      {"", "invalid command call: "},
      {"[1]", "invalid command call: expected an object"},
      {R"({"args":{}})", "invalid command call: `cmd` must be a string"},
      {R"({"cmd":7})", "invalid command call: `cmd` must be a string"},
      {R"({"cmd":"x","args":[true]})", "invalid command call: `args` must be an object"},
      {R"({"cmd":"Get_Status"})", "command Get_Status not found"},
  };
  for (const auto& c : cases) {
    Collected out;
    bool asked = false;
    deliver_call(c.message, Reply(out.sink()), [&](Invoke&) {
      asked = true;
      return false;
    });
    ASSERT_EQ(out.envelopes.size(), 1u) << c.message;
    auto reply = json::Value::parse(out.envelopes[0]);
    ASSERT_TRUE(reply.contains("err")) << c.message;
    EXPECT_TRUE(reply["err"].get<std::string>().starts_with(c.error))
        << c.message << " -> " << out.envelopes[0];
    EXPECT_EQ(asked, c.message == R"({"cmd":"Get_Status"})") << c.message;
  }
}

TEST(Bridge, AReplyAnswersOnceAndADroppedCallStillGetsAnAnswer) {
  Collected out;
  {
    Reply reply(out.sink());
    Reply copy = reply;
    copy(null_answer());
    reply(error_answer("second"));
  }
  EXPECT_EQ(out.envelopes, std::vector<std::string>{R"({"ok":null})"});
  { Reply dropped(out.sink()); }
  ASSERT_EQ(out.envelopes.size(), 2u);
  EXPECT_EQ(out.envelopes[1], R"({"err":"command ended without an answer"})");
}

TEST(TaskRunner, RunsTasksConcurrentlyOnWorkerThreads) {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  std::set<std::thread::id> threads;
  {
    TaskRunner runner(3);
    for (int i = 0; i < 3; ++i) {
      runner.spawn([&] {
        std::unique_lock lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++waiting;
        changed.notify_all();
        // Each task waits for the other two: only a pool that runs them side by side ends.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting >= 3; });
      });
    }
  }
  EXPECT_EQ(waiting, 3);
  EXPECT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(EmbeddedFiles, ContentTypesAndExactPathLookup) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-CTq7JExB.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-DESLp_-M.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/korvalen-mark-WtSMZrXj.png"), "image/png");
  EXPECT_EQ(content_type_for("/assets/BaronNeueBlack-OAnH-cdi.otf"), "font/otf");
  EXPECT_EQ(content_type_for("/assets/.js"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/README"), "application/octet-stream");

  const EmbeddedFile files[] = {{"/index.html", "<p>"}};
  ASSERT_TRUE(find_file(files, "/index.html").has_value());
  EXPECT_EQ(find_file(files, "/index.html")->bytes, "<p>");
  EXPECT_FALSE(find_file(files, "/Index.html").has_value());
  EXPECT_FALSE(find_file(files, "index.html").has_value());
  EXPECT_FALSE(find_file(files, "/index.html/").has_value());
}

}  // namespace
}  // namespace korvalen::shell
