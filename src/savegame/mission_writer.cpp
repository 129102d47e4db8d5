// The save writer. Every check and rewrite happens in memory first, so any refusal leaves the
// save and its backup as they were; the backup is written before the save itself.
#include "savegame/mission_writer.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "platform/replace_written.hpp"
#include "text/key.hpp"

namespace korvalen::savegame {
namespace {

using text::normalise_key;

std::unexpected<SaveError> unusable(std::string message) {
  return std::unexpected(SaveError(Unusable{std::move(message)}));
}

std::string_view strip_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

// An offer's two deciding fields, as views of the save's lines: they are read before any line
// of the save is rewritten.
struct Offer {
  std::optional<std::string_view> cargo;
  std::optional<std::string_view> target;
  bool usable() const {
    return cargo && target && !strip_quotes(*target).empty() && *cargo != "null";
  }
  std::string_view token() const {
    std::string_view c = *cargo;
    if (c.starts_with("cargo.")) c.remove_prefix(6);
    return c;
  }
};

Offer offer_of(const SaveIndex& index, UnitLines unit) {
  static constexpr std::string_view kFields[] = {"cargo", "target"};
  std::optional<std::string_view> values[2];
  unit_field_views(index.lines, unit, kFields, values);
  return {values[0], values[1]};
}

Offer offer_of(const SaveIndex& index, std::string_view name) {
  return offer_of(index, index.offer_units.at(name));
}

// The decimal text of a + b, exact also where the sum passes the largest 64-bit value.
std::string decimal_sum(std::uint64_t a, std::uint64_t b) {
  std::string digits;
  for (unsigned carry = 0; a || b || carry; a /= 10, b /= 10) {
    const unsigned d = static_cast<unsigned>(a % 10 + b % 10) + carry;
    digits.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  if (digits.empty()) digits.push_back('0');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

struct Candidate {
  const CompanyEntry* company;
  std::string_view offer;
};

}  // namespace

std::expected<PlacedOffer, SaveError> place_mission_in_index(SaveIndex& index,
                                                             const Mission& mission) {
  if (!mission.from_city)
    return unusable("Cette mission n'a pas de ville de départ : impossible de la placer en jeu.");
  if (!mission.to_city)
    return unusable("Cette mission n'a pas de ville d'arrivée : impossible de la placer en jeu.");
  if (index.companies.empty())
    return unusable("Aucune entreprise dans cette sauvegarde : format inattendu.");

  std::vector<std::string> wanted;
  for (const auto& cargo : mission.cargos) wanted.push_back(normalise_key(cargo));
  auto carries_wanted = [&](const Offer& offer) {
    if (wanted.empty()) return offer.usable();
    return offer.usable() &&
           std::find(wanted.begin(), wanted.end(), normalise_key(offer.token())) != wanted.end();
  };

  const std::string from_city = normalise_key(*mission.from_city);
  const std::string to_city = normalise_key(*mission.to_city);
  const std::string& from_label =
      mission.from_city_label ? *mission.from_city_label : *mission.from_city;
  const std::string& to_label = mission.to_city_label ? *mission.to_city_label : *mission.to_city;

  std::vector<const CompanyEntry*> departure, retained, arrival;
  for (const auto& c : index.companies)
    if (normalise_key(c.city) == from_city) departure.push_back(&c);
  if (departure.empty())
    return unusable(
        fmt::format("{} n'existe pas dans cette sauvegarde (DLC absent ?).", from_label));
  for (const auto* c : departure) {
    if (mission.from_company && normalise_key(c->company) != normalise_key(*mission.from_company))
      continue;
    bool lists_offer = std::any_of(c->offers.begin(), c->offers.end(), [&](std::string_view o) {
      return index.offer_units.contains(o);
    });
    if (lists_offer) retained.push_back(c);
  }
  if (retained.empty())
    return unusable(fmt::format("Aucune entreprise de {} ne propose d'offre dans cette sauvegarde.",
                                from_label));
  for (const auto& c : index.companies) {
    if (normalise_key(c.city) != to_city) continue;
    if (mission.to_company && normalise_key(c.company) != normalise_key(*mission.to_company))
      continue;
    arrival.push_back(&c);
  }
  if (arrival.empty())
    return unusable(fmt::format("{} n'existe pas dans cette sauvegarde (DLC absent ?).", to_label));

  std::vector<Candidate> candidates;
  for (const auto* c : retained)
    for (const auto& o : c->offers)
      if (index.offer_units.contains(o)) candidates.push_back({c, o});

  const Candidate* source = nullptr;
  for (const auto& c : candidates)
    if (carries_wanted(offer_of(index, c.offer))) {
      source = &c;
      break;
    }
  const bool source_carries = source != nullptr;
  if (!source)
    for (const auto& c : candidates)
      if (offer_of(index, c.offer).usable()) {
        source = &c;
        break;
      }
  if (!source) source = &candidates.front();

  // The offers are walked in the table's order, which is the order of the file, so that the
  // reads go front to back through the save.
  std::string_view donor;
  if (source_carries) {
    donor = source->offer;
  } else {
    // The first in name order of the offers that carry a wanted cargo: the smallest such name.
    const OfferUnit* first = nullptr;
    for (const OfferUnit& unit : index.offer_units)
      if ((!first || unit.name < first->name) && carries_wanted(offer_of(index, unit.lines)))
        first = &unit;
    if (!first) {
      if (mission.cargo_label && !wanted.empty())
        return unusable(fmt::format(
            "« {} » n'est sur le marché du fret nulle part dans cette sauvegarde. Dormez en jeu "
            "pour renouveler les offres, ou choisissez une autre cargaison.",
            *mission.cargo_label));
      return unusable("Aucune offre utilisable dans cette sauvegarde.");
    }
    donor = first->name;
  }
  const std::string cargo(offer_of(index, donor).token());

  std::set<std::string_view, std::less<>> accepting;
  for (const OfferUnit& unit : index.offer_units) {
    const Offer o = offer_of(index, unit.lines);
    if (!o.usable() || o.token() != cargo) continue;
    std::string_view target = strip_quotes(*o.target);
    if (auto dot = target.find('.'); dot != std::string_view::npos)
      accepting.emplace(target.substr(0, dot));
  }
  const CompanyEntry* destination = arrival.front();
  for (const auto* c : arrival)
    if (accepting.contains(c->company)) {
      destination = c;
      break;
    }
  const std::string target = fmt::format("{}.{}", destination->company, destination->city);

  std::optional<std::uint32_t> distance;
  for (const auto& c : candidates) {
    auto t = unit_field(index, c.offer, "target");
    if (!t) continue;
    std::string_view tv = strip_quotes(*t);
    auto dot = tv.find('.');
    if (dot == std::string_view::npos || normalise_key(tv.substr(dot + 1)) != to_city) continue;
    auto d = unit_field(index, c.offer, "shortest_distance_km");
    if (!d) continue;
    if (auto n = parse_unsigned(*d, UINT32_MAX)) {
      distance = static_cast<std::uint32_t>(*n);
      break;
    }
  }
  if (!distance) distance = mission.distance_km;

  // All reads of the donor happen before the source is touched, and every failure below leaves
  // the file untouched because nothing has been written yet.
  if (donor != source->offer) {
    for (const char* field : {"cargo", "company_truck", "trailer_variant", "trailer_definition",
                              "units_count", "fill_ratio"}) {
      auto value = unit_field(index, donor, field);
      if (!value)
        return unusable(
            fmt::format("Format de sauvegarde inattendu : champ « {} » absent.", field));
      if (auto set = set_unit_field(index, source->offer, field, *value); !set)
        return unusable(set.error());
    }
  }
  std::vector<std::pair<std::string, std::string>> rewrites = {
      {"target", fmt::format("\"{}\"", target)},
      {"urgency", "0"},
      {"ferry_time", "0"},
      {"ferry_price", "0"}};
  if (distance) rewrites.emplace_back("shortest_distance_km", std::to_string(*distance));
  if (index.game_time)
    rewrites.emplace_back("expiration_time", decimal_sum(*index.game_time, 10080));
  for (const auto& [field, value] : rewrites)
    if (auto set = set_unit_field(index, source->offer, field, value); !set)
      return unusable(set.error());

  return PlacedOffer{
      .source = fmt::format("{}.{}", source->company->company, source->company->city),
      .target = target,
      .cargo = cargo,
      .distance_km = distance,
      .save_name = {}};
}

std::expected<void, SaveError> write_placed_save(const std::filesystem::path& game_sii,
                                                 const SaveLines& lines,
                                                 const platform::FileStamp& read) {
  auto failed = [&](const std::string& why) {
    return unusable(
        fmt::format("Écriture de {} impossible : {}", platform::utf8_of(game_sii), why));
  };
  auto sibling = [&](const char* suffix) {
    auto path = game_sii;
    path += suffix;
    return path;
  };
  const auto backup = sibling(".korvalen.bak");
  const auto backup_next = sibling(".korvalen.bak.tmp");
  const auto save_next = sibling(".korvalen.tmp");
  auto remove = [](const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  };
  // What a crash or a full disk left of an earlier placing goes first.
  remove(backup_next);
  remove(save_next);
  // The game writes its save whenever the player saves or it saves on its own: a save that
  // changed since it was read is left to the game rather than overwritten with a placing made
  // on its old content.
  auto unchanged = [&]() -> std::expected<void, SaveError> {
    auto now = platform::file_stamp(game_sii);
    if (!now) return failed(now.error());
    if (*now != read)
      return unusable(fmt::format(
          "La sauvegarde {} a changé depuis sa lecture (le jeu l'a sans doute réécrite) : elle "
          "est laissée telle quelle. Envoyez la mission à nouveau.",
          platform::utf8_of(game_sii)));
    return {};
  };
  if (auto same = unchanged(); !same) return same;

  // The backup replaces the previous one in one step, so a backup is always there whole. It is
  // the save as it was read and indexed, written from the bytes already held: reading the file
  // a second time would hold the save twice over. As a copy of the save it has the save's mode,
  // so a save that only its player may read keeps its backup as private.
  if (auto written = platform::replace_with_written(
          backup, lines.bytes(), backup_next, {}, platform::TemporaryOnFailure::removed, game_sii);
      !written)
    return failed(written.error());
  // The new save is written whole and flushed beside the save, then takes its place in one
  // step: a full disk, a crash or a closed window leaves the save as it was, never cut short.
  // The save is looked at again before each try of that step: a game that holds its save open
  // while it writes it refuses the move until it is done, and its new save must stay.
  const std::vector<std::string_view> text = lines.pieces();
  std::optional<SaveError> refused;
  auto written = platform::replace_with_written(game_sii, text, save_next, [&] {
    auto same = unchanged();
    if (same) return std::expected<void, std::string>();
    refused = std::move(same.error());
    return std::expected<void, std::string>(std::unexpect);
  });
  if (refused) return std::unexpected(std::move(*refused));
  if (!written) return failed(written.error());
  return {};
}

std::expected<DispatchResult, SaveError> write_mission_to_save(
    const std::optional<std::filesystem::path>& game_documents, const Mission& mission) {
  // Two placings at once (the page's task runner has several threads) would share the
  // temporary files beside the save; one after the other, the second places into the first's
  // result.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto path = find_newest_save(game_documents);
  if (!path) return std::unexpected(path.error());
  auto index = read_save(*path);
  if (!index) return std::unexpected(index.error());
  auto placed = place_mission_in_index(*index, mission);
  if (!placed) return std::unexpected(placed.error());
  if (auto written = write_placed_save(*path, index->lines, *index->read_stamp); !written)
    return std::unexpected(written.error());

  placed->save_name = save_display_name(*path);
  return DispatchResult{DispatchMode::Save, std::move(*placed)};
}

}  // namespace korvalen::savegame
