// Finding the thirteen positions for the running game build: recognising a profile by the
// executable's identity, checking a profile's positions against the image, or finding them again
// by code signatures.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/process.hpp"
#include "profile/addresses.hpp"
#include "profile/profile.hpp"

namespace korvalen::plugin::profile {

enum class Outcome { Recognised, Checked, Refound };

// The log's word for each outcome.
std::string_view outcome_text(Outcome outcome);

struct Resolved {
  Profile profile;
  Outcome outcome;
};

// Nothing when the positions designate what the plugin expects in this image, else the first
// failure text.
std::optional<std::string> check_addresses(Process& process, const ExecutableImage& image,
                                           const Addresses& addresses,
                                           const std::optional<TakeStart>& expected_take);

// The positions found again by the profile's signatures, or every failure text.
std::expected<Addresses, std::vector<std::string>> find_signature(Process& process,
                                                                  const ExecutableImage& image,
                                                                  const Profile& profile);

// The three passes over the candidates, in order; the error is the log's sentence.
std::expected<Resolved, std::string> resolve_profile(Process& process, const ExecutableImage& image,
                                                     const std::vector<Profile>& candidates);

// A new profile for the running build from a candidate and its positions.
Profile build_profile(Process& process, const ExecutableImage& image, const Profile& candidate,
                      const Addresses& addresses, std::string version);

}  // namespace korvalen::plugin::profile
