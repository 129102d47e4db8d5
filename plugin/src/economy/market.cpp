// Reading the economy: companies, their places and offers, cargo objects and definitions.
#include "economy/market.hpp"

#include "text/key.hpp"

namespace korvalen::plugin::economy {
namespace {

// Spans of the fields used per object kind (offsets from the object's start).
constexpr std::uint32_t kEconomySpan = 0x38;
constexpr std::uint32_t kCompanyBegin = 0x10, kCompanyEnd = 0x90;
constexpr std::uint32_t kPlaceBegin = 0x48, kPlaceEnd = 0xc0;
constexpr std::uint32_t kOfferSpan = 0xd4;
constexpr std::uint32_t kCargoSpan = 0xe8;
constexpr std::uint32_t kDefinitionBegin = 0xa0, kDefinitionEnd = 0xd8;

}  // namespace

std::optional<OfferView> EconomyReader::offer(std::uint64_t address) {
  const ObjectBytes bytes = object(address, 0, kOfferSpan);
  const auto table = bytes.get<std::uint64_t>(0);
  if (!table || *table != base_ + addresses_[AddressName::offer_table]) return std::nullopt;
  const auto text = bytes.get<std::uint64_t>(0x18);
  const auto length = bytes.get<std::uint32_t>(0x20);
  if (!text || !length) return std::nullopt;
  auto destination = read_game_text(process_, *text, *length, &bytes);
  if (!destination) return std::nullopt;
  const auto time = bytes.get<std::uint32_t>(0x48);
  const auto urgency = bytes.get<std::uint32_t>(0x4c);
  const auto units = bytes.get<std::uint32_t>(0xcc);
  const auto prepared = bytes.get<std::uint64_t>(0x98);
  if (!time || !urgency || !units || !prepared) return std::nullopt;

  OfferView view;
  view.destination = std::move(*destination);
  view.offer = address;
  view.destination_pointer = *text;
  view.time = *time;
  view.urgency = *urgency;
  view.units = *units;
  view.prepared = *prepared != 0;
  view.cargo = bytes.get<std::uint64_t>(0x58);
  if (view.cargo && *view.cargo != 0) {
    const auto info = cargo(*view.cargo);
    if (!info) return std::nullopt;
    view.cargo_name = info->name;
  }
  return view;
}

std::optional<CargoInfo> EconomyReader::cargo(std::uint64_t address) {
  if (span_reads_) {
    if (const auto found = cargos_.find(address); found != cargos_.end()) return found->second;
  }
  std::optional<CargoInfo> info;
  const ObjectBytes bytes = object(address, 0, kCargoSpan);
  const auto text = bytes.get<std::uint64_t>(0x38);
  const auto length = bytes.get<std::uint32_t>(0x40);
  if (text && length) {
    if (auto name = read_game_text(process_, *text, *length, &bytes)) {
      info.emplace();
      info->name = std::move(*name);
      const auto table = bytes.get<std::uint64_t>(0);
      info->is_cargo = table && *table == base_ + addresses_[AddressName::cargo_table];
      info->unit_volume = bytes.get<float>(0x98).value_or(0.0f);
      info->unit_mass = bytes.get<float>(0x9c).value_or(0.0f);
      info->trailers = bytes.get<std::uint64_t>(0xd8).value_or(0);
      info->trailer_count = bytes.get<std::uint64_t>(0xe0).value_or(0);
    }
  }
  if (span_reads_) cargos_.emplace(address, info);
  return info;
}

std::optional<std::vector<std::uint64_t>> EconomyReader::definition_list(std::uint64_t definition,
                                                                         std::uint32_t header) {
  // One key per list: the two lists of a definition sit 0x28 bytes apart.
  const std::uint64_t key = definition + header;
  if (span_reads_) {
    if (const auto found = lists_.find(key); found != lists_.end()) return found->second;
    // Both lists of a definition come from one read of its header span.
    const ObjectBytes bytes = object(definition, kDefinitionBegin, kDefinitionEnd);
    lists_.emplace(definition + 0x98, read_game_array(process_, bytes, 0x98));
    lists_.emplace(definition + 0xc0, read_game_array(process_, bytes, 0xc0));
    return lists_.find(key)->second;
  }
  const ObjectBytes bytes = object(definition, kDefinitionBegin, kDefinitionEnd);
  return read_game_array(process_, bytes, header);
}

std::expected<Market, std::string> read_market(EconomyReader& reader) {
  Process& process = reader.process();
  const std::uint64_t base = reader.base();
  const auto economy =
      read_value<std::uint64_t>(process, base + reader.addresses()[AddressName::economy]);
  if (!economy || *economy == 0) return std::unexpected(std::string(kNoGame));
  const ObjectBytes economy_bytes = reader.object(*economy, 0, kEconomySpan);
  const auto table = economy_bytes.get<std::uint64_t>(0);
  if (!table || *table != base + reader.addresses()[AddressName::economy_table]) {
    return std::unexpected(std::string(kOtherEconomy));
  }
  const auto companies = read_game_array(process, economy_bytes, 0x20);
  if (!companies) return std::unexpected(std::string(kCompaniesUnreadable));

  Market market;
  market.economy = *economy;
  for (const std::uint64_t company : *companies) {
    const ObjectBytes bytes = reader.object(company, kCompanyBegin, kCompanyEnd);
    const auto place = bytes.get<std::uint64_t>(0x10);
    auto offers = read_game_array(process, bytes, 0x78);
    std::optional<std::uint64_t> city, name;
    if (place && *place != 0 && offers) {
      const ObjectBytes place_bytes = reader.object(*place, kPlaceBegin, kPlaceEnd);
      city = place_bytes.get<std::uint64_t>(0x48);
      name = place_bytes.get<std::uint64_t>(0xb8);
    }
    if (!city || !name) {
      ++market.companies_left_out;
      continue;
    }
    CompanyView view;
    view.name = decode_token(*name);
    view.city = decode_token(*city);
    view.name_key = text::normalise_key(view.name);
    view.city_key = text::normalise_key(view.city);
    view.offers = std::move(*offers);
    view.company = company;
    view.definition = bytes.get<std::uint64_t>(0x68).value_or(0);
    market.companies.push_back(std::move(view));
  }

  std::size_t pointers = 0;
  for (const CompanyView& company : market.companies) pointers += company.offers.size();
  market.cargo_offers.reserve(pointers);
  for (std::size_t index = 0; index < market.companies.size(); ++index) {
    for (const std::uint64_t pointer : market.companies[index].offers) {
      if (auto offer = reader.offer(pointer)) {
        auto& list = offer->cargo_name.empty() ? market.empty_offers : market.cargo_offers;
        list.push_back({index, std::move(*offer)});
      }
    }
  }
  return market;
}

std::optional<std::string_view> city_part(std::string_view destination) {
  const auto dot = destination.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return destination.substr(dot + 1);
}

}  // namespace korvalen::plugin::economy
