// The presence lines from the tracked job, the live distance and the activity summary.
#include "discord/presence_content.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace korvalen::discord {

std::string truncate_chars(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte that is not a UTF-8 continuation byte starts a new scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == kTextLimit) return std::string(text.substr(0, i));
      ++chars;
    }
  }
  return std::string(text);
}

std::uint64_t distance_bucket(float remaining_km) {
  float tens = std::round(remaining_km / 10.0f);
  std::uint32_t whole = 0;
  if (std::isnan(tens) || tens <= 0) {
    whole = 0;
  } else if (tens >= 4294967296.0f) {
    whole = std::numeric_limits<std::uint32_t>::max();
  } else {
    whole = static_cast<std::uint32_t>(tens);
  }
  // Multiplied in 64 bits: the saturated count of tens times ten does not fit in 32.
  return static_cast<std::uint64_t>(whole) * 10;
}

std::string_view game_full_name(Game game) {
  return game == Game::Ets2 ? "Euro Truck Simulator 2" : "American Truck Simulator";
}

std::optional<PresenceContent> wanted_content(const ClientData& data) {
  if (data.persisted.discord_presence_off || !data.running_game) return std::nullopt;
  Game game = *data.running_game;
  PresenceContent content{.game = game};
  if (const auto& job = data.persisted.active_job) {
    content.details = truncate_chars(fmt::format("Livre : {}", job->cargo));
    std::string route = fmt::format("{} → {}", job->city_src, job->city_dst);
    std::uint64_t distance = data.live ? distance_bucket(data.live->remaining_km) : 0;
    content.state = distance != 0
                        ? truncate_chars(fmt::format("{} · {} km restants", route, distance))
                        : truncate_chars(route);
    content.timing_key = job->client_job_id;
  } else {
    content.details = "En route, sans mission";
    if (data.summary && data.summary->vtc_name)
      content.state = truncate_chars(fmt::format("Chauffeur chez {}", *data.summary->vtc_name));
    else
      content.state = truncate_chars(game_full_name(game));
    content.timing_key = std::string(game_short_text(game));
  }
  return content;
}

}  // namespace korvalen::discord
