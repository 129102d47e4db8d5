// Cost of one freight-market plan over a large synthetic economy (5,000 companies with 10 offers
// each) with every checked read a real process_vm_readv system call: object spans against the
// same planning with every field read on its own.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "economy/plan.hpp"
#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"

namespace {

using namespace korvalen::plugin::economy;
using korvalen::plugin::MissionRequest;

constexpr int kCompanies = 5000;
constexpr int kOffers = 10;
constexpr int kCities = 500;
constexpr int kCargos = 50;

struct World {
  test_support::SyntheticEconomy economy{40 << 20, kCompanies};
  std::size_t objects = 0;  // companies, places, offer arrays, offers, cargos

  World() {
    std::vector<std::uint64_t> cargos;
    for (int i = 0; i < kCargos; ++i) cargos.push_back(economy.cargo(fmt::format("cargo{}", i)));
    const auto rare = economy.cargo(
        "rare", 1, 100, {{economy.variant(), economy.trailer_definition(30000, 8000, 80)}});
    std::vector<std::uint64_t> definitions;
    for (int i = 0; i < 100; ++i) {
      definitions.push_back(economy.definition({cargos[i % kCargos], cargos[(i + 1) % kCargos]},
                                               {cargos[(i + 2) % kCargos]}));
    }
    definitions.back() = economy.definition({rare}, {rare});
    for (int c = 0; c < kCompanies; ++c) {
      const auto company =
          economy.company(fmt::format("co{}", c), fmt::format("city{}", c % kCities),
                          definitions[c % definitions.size()], kOffers);
      for (int o = 0; o < kOffers; ++o) {
        const bool empty = o == kOffers - 1;
        economy.offer(company,
                      fmt::format("co{}.city{}", (c * 7 + o) % kCompanies, (c * 7 + o) % kCities),
                      empty ? 0 : cargos[(c + o) % kCargos]);
      }
    }
    objects = kCompanies * 3 + kCompanies * kOffers + kCargos;
  }
};

World& world() {
  static World instance;
  return instance;
}

MissionRequest request(std::vector<std::string> cargos) {
  MissionRequest r;
  r.id = "m1";
  r.from_city = "city17";
  r.to_city = "city300";
  r.cargos = std::move(cargos);
  return r;
}

void run(benchmark::State& state, bool spans, const MissionRequest& r) {
  World& w = world();
  test_support::VmProcess process;
  process.record_writes = false;
  std::size_t plans = 0;
  for (auto _ : state) {
    EconomyReader reader(process, w.economy.base, w.economy.addresses, spans);
    auto plan = plan_offer_with(reader, r, true);
    if (!plan) state.SkipWithError(plan.error().c_str());
    benchmark::DoNotOptimize(plan);
    ++plans;
  }
  const double reads = static_cast<double>(process.reads) / static_cast<double>(plans);
  state.counters["reads_per_plan"] = reads;
  state.counters["reads_per_object"] = reads / static_cast<double>(w.objects);
}

void BM_PlanMarketCargo_Spans(benchmark::State& s) {
  run(s, true, request({"cargo7"}));
}
void BM_PlanMarketCargo_Fields(benchmark::State& s) {
  run(s, false, request({"cargo7"}));
}
void BM_PlanNewCargo_Spans(benchmark::State& s) {
  run(s, true, request({"rare"}));
}
void BM_PlanNewCargo_Fields(benchmark::State& s) {
  run(s, false, request({"rare"}));
}

BENCHMARK(BM_PlanMarketCargo_Spans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanMarketCargo_Fields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanNewCargo_Spans)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanNewCargo_Fields)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
