#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/commands.hpp"
#include "games/watcher.hpp"
#include "json/reader.hpp"
#include "platform/files.hpp"
#include "shell/bridge.hpp"
#include "shell/task_runner.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/json_printer.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::app {
namespace {

constexpr const char* kSite = "https://varozur.example";

struct Outcome {
  bool taken = false;
  std::vector<std::string> envelopes;
};

class Commands : public ::testing::Test {
 protected:
  void SetUp() override { make_state(dir / "state.json"); }

  void make_state(const std::filesystem::path& state_path, ClientData data = {}) {
    state = std::make_shared<ClientState>(state_path, std::move(data));
    env = CommandEnv{
        .shared = state,
        .services = Services{&system, &clock, kSite},
        .open_url = [this](const std::string& url) { return system.open_url(url); },
        .spawn = [this](std::function<void()> task) { runner.spawn(std::move(task)); },
    };
  }

  Outcome invoke(const std::string& name, const std::string& args = "{}") {
    auto outcome = std::make_shared<Outcome>();
    shell::Invoke call{name, json::Value::parse(args),
                       shell::Reply([outcome](std::string e) { outcome->envelopes.push_back(e); })};
    outcome->taken = handle_invoke(env, call);
    return *outcome;
  }

  json::Value status() {
    auto outcome = invoke("get_status");
    return json::Value::parse(outcome.envelopes.at(0)).at("ok");
  }

  test_support::TempDir dir;
  test_support::FakeSystem system;
  test_support::ManualClock clock;
  shell::TaskRunner runner{2};
  std::shared_ptr<ClientState> state;
  CommandEnv env;
};

TEST_F(Commands, NamesAreComparedExactly) {
  for (const auto* name : {"get_status", "logout", "open_site", "set_discord_presence",
                           "set_truckersmp_protection", "install_update"}) {
    EXPECT_TRUE(invoke(name, R"({"enabled":true})").taken) << name;
  }
  for (const auto* name : {"Get_Status", "GET_STATUS", "get_status ", " get_status", "get-status",
                           "getstatus", "get_statu", "", "Logout", "logout\n"}) {
    auto outcome = invoke(name);
    EXPECT_FALSE(outcome.taken) << '"' << name << '"';
    EXPECT_TRUE(outcome.envelopes.empty()) << name;  // the bridge answers what is not taken
  }
}

TEST_F(Commands, ArgumentsThatDoNotDecodeAreRefusedWithoutEffect) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"set_discord_presence", "{}",
       "invalid args `enabled` for command `set_discord_presence`: missing required key `enabled`"},
      {"set_discord_presence", R"({"Enabled":false})",
       "invalid args `enabled` for command `set_discord_presence`: missing required key `enabled`"},
      {"set_discord_presence", R"({"enabled":"false"})",
       "invalid args `enabled` for command `set_discord_presence`: invalid type: string "
       "\"false\", expected a boolean"},
      {"set_truckersmp_protection", R"({"enabled":0})",
       "invalid args `enabled` for command `set_truckersmp_protection`: invalid type: integer "
       "`0`, expected a boolean"},
      {"set_truckersmp_protection", R"({"enabled":null})",
       "invalid args `enabled` for command `set_truckersmp_protection`: invalid type: null, "
       "expected a boolean"},
  };
  for (const auto& c : cases) {
    auto outcome = invoke(c.command, c.args);
    EXPECT_TRUE(outcome.taken);
    ASSERT_EQ(outcome.envelopes.size(), 1u);
    EXPECT_EQ(json::Value::parse(outcome.envelopes[0]), json::Value({{"err", c.error}})) << c.args;
  }
  EXPECT_EQ(status()["discordPresence"], true);
  EXPECT_EQ(status()["truckersmpProtection"], true);
  EXPECT_FALSE(std::filesystem::exists(state->state_path()));
}

TEST(CommandArgs, GameAndStringArguments) {
  auto args = json::Value::parse(R"({"game":"ATS","bad":"ets2","n":5,"id":"m-1"})");
  EXPECT_EQ(game_arg("enable_text_saves", args, "game").value(), Game::Ats);
  EXPECT_EQ(game_arg("enable_text_saves", args, "bad").error(),
            "invalid args `bad` for command `enable_text_saves`: unknown variant `ets2`, expected "
            "`ETS2` or `ATS`");
  EXPECT_EQ(string_arg("dispatch_reply", args, "id").value(), "m-1");
  EXPECT_EQ(string_arg("dispatch_reply", args, "n").error(),
            "invalid args `n` for command `dispatch_reply`: invalid type: integer `5`, expected a "
            "string");
}

TEST_F(Commands, LogoutForgetsTheAccountAndSummaryButKeepsTheQueue) {
  ClientData data;
  data.persisted.account = Account{"tok", "Ana", "https://cdn.example/a.png"};
  data.persisted.queue.push_back(Cancelled{"job-1", "2026-03-05T18:04:09.123Z", std::nullopt});
  data.persisted.queue.push_back(Cancelled{"job-2", "2026-03-05T18:05:09.123Z", 300});
  data.persisted.active_job = ActiveJob{.client_job_id = "job-3", .cargo = "Bois"};
  data.persisted.truckersmp_protection_off = true;
  data.summary = Summary{3, 120.5, "VTC", {}};
  data.last_error = "Session expirée, reconnectez-vous.";
  make_state(dir / "state.json", data);

  auto outcome = invoke("logout");
  EXPECT_EQ(outcome.envelopes, std::vector<std::string>{R"({"ok":null})"});
  auto now = status();
  EXPECT_TRUE(now["accountName"].is_null());
  EXPECT_TRUE(now["accountAvatar"].is_null());
  EXPECT_TRUE(now["summary"].is_null());
  EXPECT_EQ(now["queued"], 2);
  EXPECT_EQ(now["currentJob"]["cargo"], "Bois");
  EXPECT_EQ(now["lastError"], "Session expirée, reconnectez-vous.");
  EXPECT_EQ(now["truckersmpProtection"], false);

  auto saved = load_state(state->state_path());
  EXPECT_FALSE(saved.account.has_value());
  EXPECT_EQ(saved.queue, data.persisted.queue);
  EXPECT_EQ(saved.active_job, data.persisted.active_job);
}

// An account whose stored token the system had not opened yet is signed out as well: the file
// no longer holds it, so it cannot come back once the token would open.
TEST_F(Commands, LogoutForgetsAnAccountWhoseTokenHadNotOpened) {
  ClientData data;
  data.persisted.sealed_account = Account{"c2VhbGVk", "Ana", std::nullopt};
  make_state(dir / "state.json", data);
  EXPECT_EQ(invoke("logout").envelopes, std::vector<std::string>{R"({"ok":null})"});
  EXPECT_FALSE(state->lock()->persisted.sealed_account.has_value());
  EXPECT_FALSE(load_state(state->state_path()).account.has_value());
}

TEST_F(Commands, OptOutsAreStoredAndSaved) {
  EXPECT_EQ(invoke("set_discord_presence", R"({"enabled":false})").envelopes,
            std::vector<std::string>{R"({"ok":null})"});
  EXPECT_EQ(invoke("set_truckersmp_protection", R"({"enabled":false})").envelopes,
            std::vector<std::string>{R"({"ok":null})"});
  EXPECT_EQ(status()["discordPresence"], false);
  EXPECT_EQ(status()["truckersmpProtection"], false);
  auto saved = load_state(state->state_path());
  EXPECT_TRUE(saved.discord_presence_off);
  EXPECT_TRUE(saved.truckersmp_protection_off);

  invoke("set_discord_presence", R"({"enabled":true})");
  EXPECT_FALSE(load_state(state->state_path()).discord_presence_off);
  EXPECT_TRUE(load_state(state->state_path()).truckersmp_protection_off);
  EXPECT_TRUE(status()["lastError"].is_null());
}

// The watcher's pass and the command each read or set the choice and then write the settings
// file: a choice made while a pass writes its file is the one the file ends with.
TEST_F(Commands, AProtectionChoiceMadeDuringAWatcherPassIsTheOneWritten) {
  system.environment["KORVALEN_DOCUMENTS_DIR"] = dir.path().string();
  const auto settings = dir / "Euro Truck Simulator 2" / "korvalen-reglages.txt";
  std::filesystem::create_directories(settings.parent_path());
  state->lock()->persisted.truckersmp_protection_off = true;  // the pass writes "autoriser"

  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  std::thread player;
  std::atomic<bool> armed{true};
  system.on_env = [&](const std::string& name) {
    if (name != "KORVALEN_DOCUMENTS_DIR" || !armed.exchange(false)) return;
    // The pass has its choice and is about to write the file: the player turns protection on.
    player = std::thread([&] {
      invoke("set_truckersmp_protection", R"({"enabled":true})");
      std::lock_guard lock(mutex);
      answered = true;
      changed.notify_all();
    });
    // Ample time for a command that does not wait for the pass to write its file first.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(2), [&] { return answered; });
  };
  games::plugin_watcher_pass(*state, env.services, {});
  ASSERT_TRUE(player.joinable());
  player.join();
  system.on_env = nullptr;
  EXPECT_EQ(platform::read_file(settings), "truckersmp proteger\n");
  EXPECT_FALSE(state->lock()->persisted.truckersmp_protection_off);
}

TEST_F(Commands, AFailedSaveStillAnswersNullAndShowsAsLastError) {
  make_state(dir / "no-such-folder" / "state.json");
  for (const auto* command : {"set_discord_presence", "set_truckersmp_protection"}) {
    {
      auto locked = state->lock();
      locked->last_error.reset();
    }
    EXPECT_EQ(invoke(command, R"({"enabled":false})").envelopes,
              std::vector<std::string>{R"({"ok":null})"});
    auto now = status();
    ASSERT_TRUE(now["lastError"].is_string()) << command;
    EXPECT_TRUE(now["lastError"].get<std::string>().starts_with("Sauvegarde locale impossible : "))
        << now["lastError"];
  }
  // The choice holds for this run even though the file could not take it.
  EXPECT_EQ(status()["discordPresence"], false);
  EXPECT_EQ(status()["truckersmpProtection"], false);
}

TEST_F(Commands, CommandsOfTheOtherFolders) {
  // No Steam on this machine: installing finds no game, answers null, leaves an empty list.
  EXPECT_EQ(invoke("install_plugin").envelopes, std::vector<std::string>{R"({"ok":null})"});
  EXPECT_TRUE(status()["installs"].empty());
  EXPECT_EQ(invoke("install_update").envelopes, std::vector<std::string>{R"({"ok":null})"});

  // The protection choice reaches the plugin's settings file in the game's Documents folder.
  system.environment["KORVALEN_DOCUMENTS_DIR"] = dir.path().string();
  std::filesystem::create_directories(dir / "Euro Truck Simulator 2");
  invoke("set_truckersmp_protection", R"({"enabled":false})");
  EXPECT_TRUE(std::filesystem::exists(dir / "Euro Truck Simulator 2" / "korvalen-reglages.txt"));

  EXPECT_EQ(
      invoke("enable_text_saves", R"({"game":"ETS2"})").envelopes,
      std::vector<std::string>{
          R"({"err":"Fichier config.cfg du jeu introuvable : lancez le jeu une première fois."})"});
  state->lock()->running_game = Game::Ats;
  EXPECT_EQ(invoke("enable_text_saves", R"({"game":"ETS2"})").envelopes,
            std::vector<std::string>{
                R"({"err":"Fermez le jeu d'abord : il réécrit ses réglages en se fermant."})"});
  EXPECT_TRUE(invoke("enable_text_saves", R"({"game":"ets2"})")
                  .envelopes.at(0)
                  .starts_with(R"({"err":"invalid args `game`)"));
}

TEST_F(Commands, DispatcherCommandsAnswerFromTheTaskRunner) {
  // Signed out: each refuses before any request, with its own answer shape.
  struct Case {
    const char* name;
    const char* args;
    const char* envelope;
  } cases[] = {
      {"dispatcher", R"({"method":"GET","path":"/dispatches"})",
       R"({"err":"Connectez-vous pour utiliser le dispatcher."})"},
      {"dispatcher", R"({"method":"GET","path":"/admin","body":null})",
       R"({"err":"Appel non autorisé."})"},
      {"inject_dispatch", R"({"id":"m1","liveOnly":false,"take":true})",
       R"({"err":{"code":"gone","message":"Cette mission n'est plus en cours."}})"},
      {"dispatch_reply", R"({"id":"m1"})",
       R"({"err":{"code":"gone","message":"Cette mission n'est plus en cours."}})"},
  };
  for (const auto& c : cases) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> envelopes;
    shell::Invoke call{c.name, json::Value::parse(c.args), shell::Reply([&](std::string e) {
                         std::lock_guard lock(m);
                         envelopes.push_back(std::move(e));
                         cv.notify_all();
                       })};
    ASSERT_TRUE(handle_invoke(env, call)) << c.name;
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !envelopes.empty(); }));
    EXPECT_EQ(envelopes.front(), c.envelope) << c.name;
  }
}

TEST_F(Commands, OpenSiteOpensTheTrackerSiteOrPassesTheOpenersErrorOn) {
  EXPECT_EQ(invoke("open_site").envelopes, std::vector<std::string>{R"({"ok":null})"});
  EXPECT_EQ(system.opened_urls(), std::vector<std::string>{kSite});
  system.open_url_error = "xdg-open: no method available";
  EXPECT_EQ(invoke("open_site").envelopes,
            std::vector<std::string>{R"({"err":"xdg-open: no method available"})"});
}

TEST_F(Commands, TaskRunnerCommandsAnswerFromAWorkerThread) {
  static std::thread::id body_thread;
  static const Command table[] = {
      {"slow", RunsOn::TaskRunner,
       [](const CommandEnv&, const json::Value& args) -> shell::Answer {
         body_thread = std::this_thread::get_id();
         auto id = string_arg("slow", args, "id");
         if (!id) return shell::error_answer(id.error());
         return std::unexpected(R"({"code":"gone","message":")" + *id + R"("})");
       }},
  };
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::string> envelopes;
  shell::Invoke call{"slow", json::Value::parse(R"({"id":"m-9"})"),
                     shell::Reply([&](std::string e) {
                       std::lock_guard lock(mutex);
                       envelopes.push_back(std::move(e));
                       answered.notify_all();
                     })};
  ASSERT_TRUE(handle_invoke(env, call, table));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      answered.wait_for(lock, std::chrono::seconds(30), [&] { return !envelopes.empty(); }));
  EXPECT_EQ(envelopes[0], R"({"err":{"code":"gone","message":"m-9"}})");
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace korvalen::app
