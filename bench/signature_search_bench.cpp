// The signature search of the plugin's profile set-up: the compiled-in profile's nine patterns
// over a 60 MB executable section of real x86-64 code (this machine's system libraries repeated
// to size), each pattern planted once, so common prefixes such as 48 8d 05 give the false starts
// a game executable gives. Compared with the plain byte-by-byte search in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "lib/process_posix.hpp"
#include "profile/byte_pattern.hpp"
#include "profile/pe_image.hpp"
#include "profile/profile.hpp"
#include "profile/resolve.hpp"
#include "testing/elf_text.hpp"
#include "testing/synthetic_image.hpp"

namespace korvalen::plugin {
namespace {

constexpr std::uint32_t kTextSize = 60u << 20;

struct Fixture {
  Fixture() {
    std::vector<std::uint8_t> code;
    for (const auto& library : test_support::system_code_libraries()) {
      if (auto text = test_support::read_elf_text(library)) {
        code.insert(code.end(), text->bytes.begin(), text->bytes.end());
      }
    }
    game = std::make_unique<test_support::GameImage>(
        test_support::make_game_image(kTextSize, 0x6ab3c451, code));
    process.main_base = game->image.base();
    image = *profile::read_executable_image(process, game->image.base());
    profile = *profile::parse_profile(profile::compiled_in_profile_text());
    for (const auto& [name, signature] : profile.signatures) {
      patterns.push_back(*profile::parse_byte_pattern(signature.pattern));
    }
  }
  std::unique_ptr<test_support::GameImage> game;
  HostProcess process;
  ExecutableImage image;
  profile::Profile profile;
  std::vector<profile::BytePattern> patterns;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The whole of find_signature: chunked checked reads, nine patterns, decoding, method slots.
void BM_FindSignature(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto found = profile::find_signature(f.process, f.image, f.profile);
    if (!found || *found != f.game->addresses) state.SkipWithError("positions not found");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTextSize * 9);
}
BENCHMARK(BM_FindSignature)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The plain loop: every pattern, every position, byte by byte, over the same code in place.
void BM_PlainSearch(benchmark::State& state) {
  Fixture& f = fixture();
  std::span<const std::uint8_t> text(f.game->image.at(f.game->layout.text), kTextSize);
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& p : f.patterns) total += profile::search_pattern_plain(p, text).size();
    if (total != 9) state.SkipWithError("each pattern should match once");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kTextSize * 9);
}
BENCHMARK(BM_PlainSearch)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace
}  // namespace korvalen::plugin

BENCHMARK_MAIN();
