// The economy dump run on the first game starts of a load.
#include "economy/economy_dump.hpp"

#include <string>

#include "economy/market.hpp"
#include "lib/files.hpp"

namespace korvalen::plugin::economy {

void dump_economy(const GameAccess& game, std::uint64_t base, std::string_view city,
                  const LogSink& log) {
  if (game.addresses == nullptr) {
    log("économie : " + std::string(kNoProfile));
    return;
  }
  EconomyReader reader(game.process, base, *game.addresses);
  const auto market = read_market(reader);
  if (!market) {
    log("économie : " + market.error());
    return;
  }
  std::size_t offers = 0;
  for (const auto& company : market->companies) offers += company.offers.size();
  log("économie : " + std::to_string(market->companies.size()) + " entreprises (" +
      std::to_string(market->companies_left_out) + " hors carte), " + std::to_string(offers) +
      " offres");

  for (const CompanyView& company : market->companies) {
    if (company.city != city) continue;
    const std::string label = company.name + "." + company.city + " : ";
    for (const std::uint64_t pointer : company.offers) {
      const auto offer = reader.offer(pointer);
      if (!offer) {
        log(label + "offre illisible à " + hex(pointer));
      } else if (!offer->cargo_name.empty()) {
        log(label + std::to_string(offer->units) + " × " + offer->cargo_name + " → " +
            offer->destination + ", urgence " + std::to_string(offer->urgency) +
            (offer->prepared ? ", remorque déjà préparée" : ""));
      }
    }
  }
}

}  // namespace korvalen::plugin::economy
