// Fuzzes the update endpoint's release description reader and the platform choice after it; an
// accepted version's canonical text must read back as the same version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/release.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto release = korvalen::update::read_release(text);
  if (release) {
    (void)korvalen::update::choose_package(*release);
    // The canonical version text reads back as the same version.
    auto again = korvalen::update::parse_semver(release->version);
    if (!again || *again != release->semver) std::abort();
  }
  (void)korvalen::update::is_rfc3339_date_time(text);
  return 0;
}
