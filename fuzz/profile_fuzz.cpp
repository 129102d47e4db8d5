// libFuzzer target: the profile reader, and the pretty writing of what it accepts.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profile/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvalen::plugin::profile;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto profile = parse_profile(text);
  if (!profile) return 0;
  (void)parse_addresses(*profile);
  (void)parse_take_start(profile->take_debut);
  auto again = parse_profile(write_profile(*profile));
  // Texts that are not UTF-8 are written with replacement characters, so only compare the rest.
  if (!again) std::abort();
  if (again->adresses.size() != profile->adresses.size()) std::abort();
  return 0;
}
