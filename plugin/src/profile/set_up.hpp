// The profile set-up run once per load of the plugin: read the running image, gather the
// compiled-in and the dropped-in profiles of this game, resolve them and keep the positions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/process.hpp"
#include "profile/addresses.hpp"

namespace korvalen::plugin::profile {

inline constexpr std::string_view kProfileFolder = "korvalen-profils";
// The largest profile file read from that folder: a profile is a few kilobytes of JSON.
inline constexpr std::uint64_t kMostProfileBytes = std::uint64_t{4} << 20;

struct GameAddresses {
  Addresses addresses;
  std::optional<TakeStart> take_start;  // absent: the take function cannot be checked
};

using LogSink = std::function<void(std::string_view)>;

// Resolves the positions for the running build, logging each step; none when there are none.
std::optional<GameAddresses> set_up_profile(Process& process, std::string_view game_code,
                                            const std::optional<std::filesystem::path>& game_folder,
                                            const LogSink& log);

}  // namespace korvalen::plugin::profile
