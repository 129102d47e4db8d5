// Start-up: the shell's builder gets the link opener, the command handler and the set-up hook,
// then the configuration built on its own thread; a later start of the program ends here, and
// the main thread goes to the event loop.
#include "app/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/config.hpp"
#include "app/identity.hpp"
#include "app/setup.hpp"
#include "client_state/build_settings.hpp"
#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

namespace korvalen::app {
namespace {

// How long a later start gives the running client to show its window: one that is still
// starting has none yet.
constexpr auto kRunningClientWait = std::chrono::seconds(10);
constexpr auto kRunningClientRetry = std::chrono::milliseconds(250);

// What a later start tells the player when the running client shows no window: it may still be
// starting, or be stuck where the player cannot see it.
std::string running_client_unreachable_notice() {
  return fmt::format(
      "{0} est déjà lancé, mais sa fenêtre ne s'affiche pas : il est peut-être encore en train "
      "de démarrer.\n\nPatientez un instant, puis relancez {0}. Si sa fenêtre n'apparaît "
      "toujours pas, fermez « korvalen.exe » dans le Gestionnaire des tâches, ou redémarrez "
      "l'ordinateur.",
      kProductName);
}

// Asks the running client for its window until it shows one or the wait has passed.
bool reach_running_client(platform::Clock& clock, const std::filesystem::path& folder) {
  const auto deadline = clock.monotonic_now() + kRunningClientWait;
  for (;;) {
    if (platform::show_running_instance(folder, kWindowClass)) return true;
    if (clock.monotonic_now() >= deadline) return false;
    clock.sleep(kRunningClientRetry);
  }
}

// One client per user: a later start shows the running client's window and ends with 0, before
// anything of its own exists; when no window comes, it says so and ends with 1. When the guard
// cannot be taken at all (no data folder, a file system without locks) the client runs without
// it, as it always could.
std::optional<platform::SingleInstance> single_instance(const platform::System& system,
                                                        platform::Clock& clock,
                                                        const std::string& identifier) {
  auto roaming = system.roaming_app_data_dir();
  if (!roaming || roaming->empty()) return std::nullopt;
  const auto folder = *roaming / identifier;
  auto claim = platform::claim_single_instance(identifier, folder);
  if (!claim) {
    std::fprintf(stderr, "korvalen: no single-instance guard: %s\n", claim.error().c_str());
    return std::nullopt;
  }
  if (!*claim) {
    if (reach_running_client(clock, folder)) std::_Exit(0);
    platform::show_notice(kProductName, running_client_unreachable_notice());
    std::_Exit(1);
  }
  return std::move(*claim);
}

}  // namespace

void run(std::string site_url) {
  auto started = std::chrono::steady_clock::now();
  platform::System& system = platform::default_system();
  Services services{&system, &platform::default_clock(), std::move(site_url)};

  shell::Builder builder;
  builder.link_opener(system);
  // The update facility registers here, after the link opener, with the updater: both reach
  // the shell's exit clean-up through the services.
  auto with_shell = [services](shell::App& app) {
    Services given = services;
    given.exit_cleanup = [&app] { app.exit_cleanup(); };
    return given;
  };
  builder.invoke_handler([with_shell](shell::App& app, shell::Invoke& call) {
    CommandEnv env{
        .shared = app.state<ClientState>(),
        .services = with_shell(app),
        .open_url = [&app](const std::string& url) { return app.open_url(url); },
        .spawn = [&app](std::function<void()> task) { app.tasks().spawn(std::move(task)); },
    };
    return handle_invoke(env, call);
  });
  builder.setup([with_shell](shell::App& app) { return set_up(app, with_shell(app)); });

  shell::Context context = build_context();
  context.started = started;
  context.trace_commands = system.env("KORVALEN_TRACE_COMMANDS").has_value();
  auto guard = single_instance(system, *services.clock, context.identity.identifier);

  auto app = builder.build(std::move(context));
  if (!app) {
    // A start that cannot run lets go of the guard before it tells the player why: the next
    // start, once the player has remedied it, must not find a client that is not there.
    guard.reset();
    builder.fail(fmt::format("error while running Korvalen Varozur: {}", app.error()));
  }
  if (guard) guard->on_show_request([&shown = **app] { shown.present(); });
  int code = (*app)->run();
  // Background threads are neither stopped nor joined: the process ends under them, without
  // running destructors that they might still be using.
  (*app)->exit_cleanup();
  std::_Exit(code);
}

}  // namespace korvalen::app
