// The page's commands: `handle_invoke` takes a call whose name is exactly one of the client's
// commands, decodes its arguments by name and type, runs its body on the main thread or, for the
// dispatcher's commands, on the shell's task runner, and answers it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "client_state/client_state.hpp"
#include "client_state/services.hpp"
#include "json/value.hpp"
#include "shell/reply.hpp"

namespace korvalen::app {

// What a command body is given: the one shared state (as `shared`), the services, and the shell's
// link opener and task runner.
struct CommandEnv {
  std::shared_ptr<ClientState> shared;
  Services services;
  std::function<std::expected<void, std::string>(const std::string& url)> open_url;
  std::function<void(std::function<void()> task)> spawn;
};

enum class RunsOn { MainThread, TaskRunner };

using CommandBody = shell::Answer (*)(const CommandEnv& env, const json::Value& args);

struct Command {
  std::string_view name;
  RunsOn runs_on;
  CommandBody body;
};

// Every command the page can call, by exact name.
std::span<const Command> command_table();

// True when the call's name is a command of `table`: the call is then answered (now, or by its
// task). False leaves the call to the shell.
bool handle_invoke(const CommandEnv& env, shell::Invoke& call,
                   std::span<const Command> table = command_table());

// Decoding of named arguments; the error names the argument and the command.
std::expected<bool, std::string> bool_arg(std::string_view command, const json::Value& args,
                                          std::string_view name);
std::expected<std::string, std::string> string_arg(std::string_view command,
                                                   const json::Value& args, std::string_view name);
std::expected<Game, std::string> game_arg(std::string_view command, const json::Value& args,
                                          std::string_view name);

// Command bodies of this folder.
shell::Answer logout(const CommandEnv& env, const json::Value& args);
shell::Answer open_site(const CommandEnv& env, const json::Value& args);
shell::Answer get_status(const CommandEnv& env, const json::Value& args);
shell::Answer set_discord_presence(const CommandEnv& env, const json::Value& args);
shell::Answer set_truckersmp_protection(const CommandEnv& env, const json::Value& args);
shell::Answer login(const CommandEnv& env, const json::Value& args);
shell::Answer install_plugin(const CommandEnv& env, const json::Value& args);
shell::Answer install_update(const CommandEnv& env, const json::Value& args);
shell::Answer enable_text_saves(const CommandEnv& env, const json::Value& args);
shell::Answer dispatcher(const CommandEnv& env, const json::Value& args);
shell::Answer inject_dispatch(const CommandEnv& env, const json::Value& args);
shell::Answer dispatch_reply(const CommandEnv& env, const json::Value& args);

// A body's plain result as an answer: null on success, the error text as a string.
shell::Answer null_or_error(const std::expected<void, std::string>& result);

}  // namespace korvalen::app
