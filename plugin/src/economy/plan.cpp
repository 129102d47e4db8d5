// The planner: reads the market, then chooses donor, target, source offer, time and distance.
#include "economy/plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "text/key.hpp"

namespace korvalen::plugin::economy {
namespace {

// False for NaN, infinities, zero and negatives, so none of these can act as a divisor or a limit
// below.
bool positive_finite(float value) {
  return std::isfinite(value) && value > 0.0f;
}

// Float to unsigned 32-bit, truncated toward zero and saturated at both ends.
std::uint32_t saturate(float value) {
  // Written as !(value > 0) so that NaN also gives 0. Values from 2^32 up give the maximum;
  // anything else is truncated, so 8.9 gives 8.
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::string company_text(const CompanyView& company) {
  // Builds the "name.city" form that offer destinations use, for example "carrefour.paris".
  return company.name + "." + company.city;
}

// A destination with no dot has no city part and never matches. The city_key argument must already
// be normalised.
bool destination_in(std::string_view destination, std::string_view city_key) {
  const auto city = city_part(destination);
  return city && text::normalise_key(*city) == city_key;
}

// The request's wanted cargo keys, already normalised. An empty list means any cargo is wanted.
struct Wanted {
  std::vector<std::string> keys;
  bool any() const { return keys.empty(); }
  bool contains(std::string_view cargo_name) const {
    return std::find(keys.begin(), keys.end(), text::normalise_key(cargo_name)) != keys.end();
  }
};

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

// The first cargo object of the game's company definitions whose name is wanted.
std::optional<std::uint64_t> find_new_cargo(EconomyReader& reader, const Market& market,
                                            const Wanted& wanted) {
  std::unordered_set<std::uint64_t> definitions, cargos;
  for (const CompanyView& company : market.companies) {
    if (!definitions.insert(company.definition).second || company.definition == 0) continue;
    for (const std::uint32_t list : {0x98u, 0xc0u}) {
      const auto objects = reader.definition_list(company.definition, list);
      if (!objects) continue;
      for (const std::uint64_t cargo : *objects) {
        if (!cargos.insert(cargo).second) continue;
        const auto info = reader.cargo(cargo);
        if (info && info->is_cargo && !wanted.any() && wanted.contains(info->name)) return cargo;
      }
    }
  }
  return std::nullopt;
}

// A company accepts a cargo when the cargo's pointer is in its definition's list at 0xc0. A
// company without a definition accepts nothing.
bool accepts(EconomyReader& reader, const CompanyView& company, std::uint64_t cargo) {
  if (company.definition == 0) return false;
  const auto accepted = reader.definition_list(company.definition, 0xc0);
  return accepted && std::find(accepted->begin(), accepted->end(), cargo) != accepted->end();
}

}  // namespace

// Example with unit volume 10 and unit mass 2500 on a 27000 trailer of own mass 7000 and volume
// 90. By volume, 90 / 10 gives 9; by payload, 20000 / 2500 gives 8; the smaller figure, 8, wins.
// An unusable volume makes the volume figure 1, and the payload can then only keep it at 1 or
// lower it to 0, which becomes 1.
std::uint32_t compute_units(float unit_volume, float unit_mass, float max_mass, float own_mass,
                            float volume) {
  const std::uint32_t by_volume =
      positive_finite(volume) && positive_finite(unit_volume) ? saturate(volume / unit_volume) : 1;
  std::uint32_t units = by_volume;
  if (positive_finite(max_mass) && positive_finite(own_mass) && positive_finite(unit_mass) &&
      max_mass > own_mass) {
    units = std::min(by_volume, saturate((max_mass - own_mass) / unit_mass));
  }
  return units == 0 ? 1 : units;
}

std::expected<Plan, std::string> plan_offer(const GameAccess& game, std::uint64_t base,
                                            const MissionRequest& request,
                                            bool allow_repreparation) {
  if (game.addresses == nullptr) return std::unexpected(std::string(kNoProfile));
  EconomyReader reader(game.process, base, *game.addresses);
  return plan_offer_with(reader, request, allow_repreparation);
}

// Reads the market, then chooses the donor cargo, the target, the source offer, whether the cargo
// changes, the time and the distance. Each step uses the results of the steps before it.
std::expected<Plan, std::string> plan_offer_with(EconomyReader& reader,
                                                 const MissionRequest& request,
                                                 bool allow_repreparation) {
  auto read = read_market(reader);
  if (!read) return std::unexpected(read.error());
  const Market& market = *read;
  // The request's names are normalised once, so every later comparison is between keys.
  const std::string from_city = text::normalise_key(request.from_city);
  const std::string to_city = text::normalise_key(request.to_city);
  const std::string from_company = text::normalise_key(request.from_company);
  const std::string to_company = text::normalise_key(request.to_company);
  Wanted wanted;
  for (const auto& cargo : request.cargos) wanted.keys.push_back(text::normalise_key(cargo));

  Plan plan;
  const auto company_of = [&](const MarketEntry& entry) -> const CompanyView& {
    return market.companies[entry.company];
  };

  // Cargo from the market when an offer carries a wanted cargo, preferably towards the to city.
  const MarketEntry* donor = nullptr;
  // The donor is the first offer carrying a wanted cargo, replaced by the first such offer heading
  // to the to city, where the search stops. With no wanted cargo, every cargo offer qualifies.
  for (const MarketEntry& entry : market.cargo_offers) {
    if (!wanted.any() && !wanted.contains(entry.offer.cargo_name)) continue;
    if (donor == nullptr) donor = &entry;
    if (destination_in(entry.offer.destination, to_city)) {
      donor = &entry;
      break;
    }
  }
  std::optional<std::uint64_t> cargo_object;  // absent: the donor's cargo pointer is unreadable
  if (donor != nullptr) {
    plan.cargo_source = CargoSource::market;
    cargo_object = donor->offer.cargo;
    plan.cargo = donor->offer.cargo_name;
  } else {
    plan.cargo_source = CargoSource::new_cargo;
    const auto found = find_new_cargo(reader, market, wanted);
    if (!found)
      return std::unexpected("le jeu ne connaît pas de cargaison " + join(wanted.keys, " ou "));
    const auto info = reader.cargo(*found);
    if (!info)
      return std::unexpected("le jeu ne connaît pas de cargaison " + join(wanted.keys, " ou "));
    std::uint64_t pair[2] = {0, 0};
    const auto table = [&](std::uint64_t object) {
      return read_value<std::uint64_t>(reader.process(), object);
    };
    // Without a readable first pair, variant_table stays empty, so the check below refuses with
    // "n'a pas de remorque".
    const bool has_pair =
        info->trailer_count != 0 && reader.process().read(info->trailers, pair, sizeof pair);
    const auto variant_table = has_pair ? table(pair[0]) : std::nullopt;
    const ObjectBytes trailer = reader.object(has_pair ? pair[1] : 0, 0, 0x44);
    const auto definition_table = trailer.get<std::uint64_t>(0);
    const std::uint64_t base = reader.base();
    // The variant's first word and the trailer's first word must equal their class tables at base
    // plus the profile address; otherwise the pair is not a variant and a trailer definition.
    if (!variant_table || *variant_table != base + reader.addresses()[AddressName::variant_table] ||
        !definition_table ||
        *definition_table != base + reader.addresses()[AddressName::definition_table]) {
      return std::unexpected("le jeu n'a pas de remorque pour " + info->name);
    }
    plan.new_cargo.cargo = *found;
    plan.new_cargo.variant = pair[0];
    plan.new_cargo.definition = pair[1];
    // Trailer floats are read at 0x30 as max mass, at 0x34 as own mass and at 0x40 as volume. An
    // unreadable field counts as 0, which compute_units ignores.
    plan.new_cargo.units = compute_units(
        info->unit_volume, info->unit_mass, trailer.get<float>(0x30).value_or(0.0f),
        trailer.get<float>(0x34).value_or(0.0f), trailer.get<float>(0x40).value_or(0.0f));
    plan.cargo = info->name;
    cargo_object = *found;
  }

  // Target.
  if (!request.to_company.empty()) {
    const auto found = std::find_if(
        market.companies.begin(), market.companies.end(),
        [&](const CompanyView& c) { return c.city_key == to_city && c.name_key == to_company; });
    if (found == market.companies.end()) {
      return std::unexpected(request.to_company + " n'a pas de site à " + request.to_city);
    }
    plan.target = company_text(*found);
  } else if (donor != nullptr && destination_in(donor->offer.destination, to_city)) {
    plan.target = donor->offer.destination;
  } else {
    // Fallback order for the target: a company in the to city that accepts the cargo, then any
    // market offer's destination in that city, then the first company there.
    const CompanyView* accepting = nullptr;
    const CompanyView* first_there = nullptr;
    for (const CompanyView& company : market.companies) {
      if (company.city_key != to_city) continue;
      if (first_there == nullptr) first_there = &company;
      if (cargo_object && accepts(reader, company, *cargo_object)) {
        accepting = &company;
        break;
      }
    }
    const auto offer_there = std::find_if(
        market.cargo_offers.begin(), market.cargo_offers.end(),
        [&](const MarketEntry& e) { return destination_in(e.offer.destination, to_city); });
    if (accepting != nullptr) {
      plan.target = company_text(*accepting);
    } else if (offer_there != market.cargo_offers.end()) {
      plan.target = offer_there->offer.destination;
    } else if (first_there != nullptr) {
      plan.target = company_text(*first_there);
    } else {
      return std::unexpected("aucune entreprise à " + request.to_city);
    }
  }

  // Source candidates in the departure city (and company).
  const auto candidate = [&](const MarketEntry& entry) {
    const CompanyView& company = company_of(entry);
    return company.city_key == from_city &&
           (request.from_company.empty() || company.name_key == from_company) &&
           company_text(company) != plan.target;
  };
  std::vector<const MarketEntry*> cargo_candidates, empty_candidates;
  for (const auto& entry : market.cargo_offers)
    if (candidate(entry)) cargo_candidates.push_back(&entry);
  for (const auto& entry : market.empty_offers)
    if (candidate(entry)) empty_candidates.push_back(&entry);
  const std::string label = request.from_company.empty()
                                ? request.from_city
                                : request.from_company + " à " + request.from_city;
  if (cargo_candidates.empty() && empty_candidates.empty()) {
    return std::unexpected("aucune offre au départ de " + label);
  }

  const MarketEntry* source = nullptr;
  // Source order: first, with a donor, an offer already carrying a wanted cargo. Next, the first
  // empty offer. Then the first cargo offer whose trailers are not prepared. Last, if allowed, any
  // cargo offer. cargo_candidates.front() is reached only when there are no empty candidates, and
  // then the check above guarantees cargo candidates exist.
  if (donor != nullptr) {
    for (const MarketEntry* entry : cargo_candidates) {
      if (wanted.any() || wanted.contains(entry->offer.cargo_name)) {
        source = entry;
        break;
      }
    }
  }
  if (source == nullptr && !empty_candidates.empty()) source = empty_candidates.front();
  if (source == nullptr) {
    for (const MarketEntry* entry : cargo_candidates) {
      if (!entry->offer.prepared) {
        source = entry;
        break;
      }
    }
  }
  if (source == nullptr && allow_repreparation) source = cargo_candidates.front();
  if (source == nullptr) {
    return std::unexpected("le jeu a déjà préparé les remorques des offres de " + label +
                           " et ne les change plus : choisissez un autre départ, ou gardez la "
                           "cargaison d'une de ces offres");
  }

  // An empty source always takes the donor's cargo: keeping it would place a job without cargo.
  const bool source_empty = source->offer.cargo_name.empty();
  const bool keeps_cargo =
      !source_empty && (wanted.any() || wanted.contains(source->offer.cargo_name));
  // The cargo changes when there is no donor (a new cargo) or when the source does not keep its
  // cargo. A new cargo or a kept cargo leaves donor_offer equal to the source, and the writer then
  // copies nothing from the market.
  plan.cargo_change = donor == nullptr || !keeps_cargo;
  plan.change_company = plan.cargo_change ? company_of(*source).company : 0;
  plan.donor_offer = donor == nullptr || keeps_cargo ? source->offer.offer : donor->offer.offer;
  if (keeps_cargo) plan.cargo = source->offer.cargo_name;

  if (source_empty) {
    // The time becomes the largest time among the market's cargo offers, skipping 0xffffffff. For
    // example, 5000 and 0xffffffff give 5000.
    for (const MarketEntry& entry : market.cargo_offers) {
      if (entry.offer.time == 0xffffffffu) continue;
      plan.time = std::max(plan.time.value_or(0), entry.offer.time);
    }
  }

  // An offer from the from city to the to city lends its route. Failing that, the request's km is
  // used. Failing both, the route is kept.
  const auto reference = std::find_if(
      market.cargo_offers.begin(), market.cargo_offers.end(), [&](const MarketEntry& e) {
        return company_of(e).city_key == from_city && destination_in(e.offer.destination, to_city);
      });
  if (reference != market.cargo_offers.end()) {
    plan.distance = DistanceCopy{reference->offer.offer};
  } else if (request.distance) {
    plan.distance = DistanceKm{*request.distance};
  }

  plan.source = company_text(company_of(*source));
  plan.source_company = company_of(*source).company;
  plan.source_offer = source->offer.offer;
  return plan;
}

}  // namespace korvalen::plugin::economy
