// The economy dump run on the first game starts of a load.
#include "economy/economy_dump.hpp"

#include <fmt/format.h>

#include "economy/market.hpp"

namespace korvalen::plugin::economy {

void dump_economy(const GameAccess& game, std::uint64_t base, std::string_view city,
                  const LogSink& log) {
  if (game.addresses == nullptr) {
    log(fmt::format("économie : {}", kNoProfile));
    return;
  }
  EconomyReader reader(game.process, base, *game.addresses);
  const auto market = read_market(reader);
  if (!market) {
    log(fmt::format("économie : {}", market.error()));
    return;
  }
  std::size_t offers = 0;
  for (const auto& company : market->companies) offers += company.offers.size();
  log(fmt::format("économie : {} entreprises ({} hors carte), {} offres", market->companies.size(),
                  market->companies_left_out, offers));

  for (const CompanyView& company : market->companies) {
    if (company.city != city) continue;
    for (const std::uint64_t pointer : company.offers) {
      const auto offer = reader.offer(pointer);
      if (!offer) {
        log(fmt::format("{}.{} : offre illisible à {:#x}", company.name, company.city, pointer));
      } else if (!offer->cargo_name.empty()) {
        log(fmt::format("{}.{} : {} × {} → {}, urgence {}{}", company.name, company.city,
                        offer->units, offer->cargo_name, offer->destination, offer->urgency,
                        offer->prepared ? ", remorque déjà préparée" : ""));
      }
    }
  }
}

}  // namespace korvalen::plugin::economy
