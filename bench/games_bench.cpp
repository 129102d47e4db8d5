// What keeping a current install current costs: the compare of both installed libraries with
// the carried ones (no write), and a whole watcher pass over one current game.
#include <benchmark/benchmark.h>

#include "games/install.hpp"
#include "games/watcher.hpp"
#include "tests/support/games_fixture.hpp"
#include "tests/support/manual_clock.hpp"

namespace korvalen::games {
namespace {

// Sizes of this release's two libraries: about 536 KB together.
const std::string kTelemetry(42496, 't');
const std::string kPlugin(493056, 'k');
const CarriedPlugin kRows[] = {{"scs-telemetry.dll", kTelemetry}, {"korvalen_plugin.dll", kPlugin}};

void BM_InstallCurrentInstall(benchmark::State& state) {
  test_support::GamesFixture f;
  const auto install = f.add_game(f.steam(), Game::Ets2);
  if (!install_plugin_files(install, kRows)) state.SkipWithError("first install failed");
  for (auto _ : state) benchmark::DoNotOptimize(install_plugin_files(install, kRows).has_value());
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(kTelemetry.size() + kPlugin.size()));
}
BENCHMARK(BM_InstallCurrentInstall);

void BM_WatcherPassOneCurrentGame(benchmark::State& state) {
  test_support::GamesFixture f;
  korvalen::test_support::ManualClock clock;
  f.set_steam_path(f.steam().string());
  const auto install = f.add_game(f.steam(), Game::Ets2);
  std::filesystem::create_directories(f.use_documents() / "Euro Truck Simulator 2");
  if (!install_plugin_files(install, kRows)) state.SkipWithError("first install failed");
  ClientState client(f.dir / "state.json", ClientData{});
  for (auto _ : state) plugin_watcher_pass(client, Services{&f.system, &clock, ""}, kRows);
}
BENCHMARK(BM_WatcherPassOneCurrentGame);

}  // namespace
}  // namespace korvalen::games

BENCHMARK_MAIN();
