// The desktop client as the footprint benchmark runs it: the same start-up and the same window,
// with the tracker's address taken from KORVALEN_BENCH_SITE_URL (the benchmark's fake tracker on
// loopback) in place of the compiled-in one. Only the benchmark builds it; the shipped client
// never lets its environment redirect the account's token.
#include <cstdlib>
#include <string>

#include "app/run.hpp"
#include "client_state/build_settings.hpp"

int main() {
  const char* site = std::getenv("KORVALEN_BENCH_SITE_URL");
  korvalen::app::run(site != nullptr ? std::string(site)
                                     : std::string(korvalen::settings::kSiteUrl));
}
