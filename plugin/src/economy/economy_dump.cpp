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

  std::size_t at = 0;
  for (std::size_t index = 0; index < market->companies.size(); ++index) {
    const CompanyView& company = market->companies[index];
    for (std::size_t i = 0; i < company.offers.size(); ++i, ++at) {
      if (company.city != city) continue;
      const auto& offer = market->all_offers[at].second;
      if (!offer) {
        log(fmt::format("{}.{} : offre illisible à {:#x}", company.name, company.city,
                        company.offers[i]));
      } else if (!offer->cargo_name.empty()) {
        log(fmt::format("{}.{} : {} × {} → {}, urgence {}{}", company.name, company.city,
                        offer->units, offer->cargo_name, offer->destination, offer->urgency,
                        offer->prepared ? ", remorque déjà préparée" : ""));
      }
    }
  }
}

}  // namespace korvalen::plugin::economy
