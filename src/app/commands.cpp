// The command table and the bodies of the commands that belong to the client's shell itself.
#include "app/commands.hpp"

#include <array>

#include <fmt/format.h>

#include "app/status.hpp"
#include "auth/sign_in.hpp"
#include "dispatcher/commands.hpp"
#include "dispatcher/mission_json.hpp"
#include "dispatcher/text_saves.hpp"
#include "games/discovery.hpp"
#include "games/install.hpp"
#include "games/install_command.hpp"
#include "json/reader.hpp"
#include "shell/bridge.hpp"
#include "update/update_loop.hpp"

namespace korvalen::app {
namespace {

std::string arg_error(std::string_view command, std::string_view name, std::string_view fault) {
  return fmt::format("invalid args `{}` for command `{}`: {}", name, command, fault);
}

template <typename Read>
auto decode_arg(std::string_view command, const json::Value& args, std::string_view name,
                Read&& read) -> decltype(read(args)) {
  auto found = args.find(std::string(name));
  if (found == args.end())
    return std::unexpected(
        arg_error(command, name, fmt::format("missing required key `{}`", name)));
  auto value = read(*found);
  if (!value) return std::unexpected(arg_error(command, name, value.error()));
  return value;
}

// Answers the call with the argument's decoding error when it does not decode.
#define KORVALEN_TRY_ARG(var, expr) \
  auto var = (expr);                \
  if (!var) return shell::error_answer(var.error())

}  // namespace

std::expected<bool, std::string> bool_arg(std::string_view command, const json::Value& args,
                                          std::string_view name) {
  return decode_arg(command, args, name, [](const json::Value& v) { return json::as_bool(v); });
}

std::expected<std::string, std::string> string_arg(std::string_view command,
                                                   const json::Value& args, std::string_view name) {
  return decode_arg(command, args, name, [](const json::Value& v) { return json::as_string(v); });
}

std::expected<Game, std::string> game_arg(std::string_view command, const json::Value& args,
                                          std::string_view name) {
  return decode_arg(command, args, name,
                    [](const json::Value& v) -> std::expected<Game, std::string> {
                      auto text = json::as_string(v);
                      if (!text) return std::unexpected(text.error());
                      if (auto game = game_from_json_text(*text)) return *game;
                      return std::unexpected(
                          fmt::format("unknown variant `{}`, expected `ETS2` or `ATS`", *text));
                    });
}

shell::Answer null_or_error(const std::expected<void, std::string>& result) {
  if (result) return shell::null_answer();
  return shell::error_answer(result.error());
}

shell::Answer logout(const CommandEnv& env, const json::Value&) {
  auto locked = env.shared->lock();
  // The queue stays: its events go out after the next sign-in.
  locked->persisted.account.reset();
  locked->persisted.sealed_account.reset();  // nor one whose token had not opened yet
  locked->summary.reset();
  locked.save();
  return shell::null_answer();
}

shell::Answer open_site(const CommandEnv& env, const json::Value&) {
  return null_or_error(env.open_url(env.services.site_url));
}

shell::Answer get_status(const CommandEnv& env, const json::Value&) {
  ClientStatus status = [&] {
    auto locked = env.shared->lock();
    return build_client_status(*locked, env.services.site_url);
  }();
  return write_client_status(status);
}

// A failed save is not this command's answer: save_state shows it as the last error.
shell::Answer set_discord_presence(const CommandEnv& env, const json::Value& args) {
  KORVALEN_TRY_ARG(enabled, bool_arg("set_discord_presence", args, "enabled"));
  auto locked = env.shared->lock();
  locked->persisted.discord_presence_off = !*enabled;
  locked.save();
  return shell::null_answer();
}

shell::Answer set_truckersmp_protection(const CommandEnv& env, const json::Value& args) {
  KORVALEN_TRY_ARG(enabled, bool_arg("set_truckersmp_protection", args, "enabled"));
  // The settings file in every game's Documents folder is written after the state's lock is
  // released, but before the watcher can read the choice again. Its failures are dropped; the
  // plugin watcher writes it again within 30 s.
  games::apply_truckersmp_choice(*env.shared, *env.services.system, [&](Locked& locked) {
    locked->persisted.truckersmp_protection_off = !*enabled;
    locked.save();
    return *enabled;
  });
  return shell::null_answer();
}

shell::Answer login(const CommandEnv& env, const json::Value&) {
  return null_or_error(auth::login(env.shared, env.services));
}

shell::Answer install_plugin(const CommandEnv& env, const json::Value&) {
  return null_or_error(games::install_plugin_command(*env.shared, env.services));
}

// On success the installer has started and this process has ended (or restarted), so the answer
// is only ever seen when nothing was pending or the install failed.
shell::Answer install_update(const CommandEnv& env, const json::Value&) {
  auto outcome = update::install_update_command(*env.shared, env.services,
                                                update::install_settings(env.services));
  if (!outcome) return shell::error_answer(outcome.error());
  return shell::null_answer();
}

shell::Answer enable_text_saves(const CommandEnv& env, const json::Value& args) {
  KORVALEN_TRY_ARG(game, game_arg("enable_text_saves", args, "game"));
  bool running = env.shared->lock()->running_game.has_value();
  return null_or_error(dispatcher::enable_text_saves(
      running, games::game_documents_dir(*env.services.system, *game)));
}

shell::Answer dispatcher(const CommandEnv& env, const json::Value& args) {
  KORVALEN_TRY_ARG(method, string_arg("dispatcher", args, "method"));
  KORVALEN_TRY_ARG(path, string_arg("dispatcher", args, "path"));
  auto body = args.find("body");
  static const json::Value kNoBody;
  auto answer = dispatcher::dispatcher_command(*env.shared, env.services, *method, *path,
                                               body == args.end() ? kNoBody : *body);
  if (!answer) return shell::error_answer(answer.error());
  return answer->dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

namespace {

shell::Answer mission_answer(const std::expected<DispatchResult, DispatchError>& result) {
  if (!result) return std::unexpected(dispatcher::dispatch_error_json(result.error()));
  return dispatcher::dispatch_result_json(*result);
}

}  // namespace

shell::Answer inject_dispatch(const CommandEnv& env, const json::Value& args) {
  KORVALEN_TRY_ARG(id, string_arg("inject_dispatch", args, "id"));
  KORVALEN_TRY_ARG(live_only, bool_arg("inject_dispatch", args, "liveOnly"));
  KORVALEN_TRY_ARG(take, bool_arg("inject_dispatch", args, "take"));
  return mission_answer(
      dispatcher::place_mission(*env.shared, env.services, *id, *live_only, *take));
}

shell::Answer dispatch_reply(const CommandEnv& env, const json::Value& args) {
  KORVALEN_TRY_ARG(id, string_arg("dispatch_reply", args, "id"));
  return mission_answer(dispatcher::dispatch_reply(*env.shared, env.services, *id));
}

std::span<const Command> command_table() {
  // Names are compared exactly.
  static constexpr std::array<Command, 12> table{{
      {"login", RunsOn::MainThread, login},
      {"logout", RunsOn::MainThread, logout},
      {"open_site", RunsOn::MainThread, open_site},
      {"get_status", RunsOn::MainThread, get_status},
      {"set_discord_presence", RunsOn::MainThread, set_discord_presence},
      {"set_truckersmp_protection", RunsOn::MainThread, set_truckersmp_protection},
      {"install_plugin", RunsOn::MainThread, install_plugin},
      {"install_update", RunsOn::MainThread, install_update},
      {"enable_text_saves", RunsOn::MainThread, enable_text_saves},
      {"dispatcher", RunsOn::TaskRunner, dispatcher},
      {"inject_dispatch", RunsOn::TaskRunner, inject_dispatch},
      {"dispatch_reply", RunsOn::TaskRunner, dispatch_reply},
  }};
  return table;
}

bool handle_invoke(const CommandEnv& env, shell::Invoke& call, std::span<const Command> table) {
  for (const auto& command : table) {
    if (command.name != call.command) continue;
    if (command.runs_on == RunsOn::MainThread) {
      call.reply(command.body(env, call.args));
    } else {
      env.spawn([env, body = command.body, args = std::move(call.args), reply = call.reply] {
        reply(body(env, args));
      });
    }
    return true;
  }
  return false;
}

}  // namespace korvalen::app
