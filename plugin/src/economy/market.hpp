// The freight market as the planner sees it: the readable companies with their places and
// offers, the readable offers, and the two market lists (offers with a cargo, empty offers).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "economy/game_access.hpp"
#include "economy/game_memory.hpp"

namespace korvalen::plugin::economy {

struct CompanyView {
  std::string name;
  std::string city;
  std::vector<std::uint64_t> offers;
  std::uint64_t company = 0;
  std::uint64_t definition = 0;  // 0 when unreadable
  std::string name_key;
  std::string city_key;
};

struct OfferView {
  std::string destination;
  std::string cargo_name;  // empty: an empty offer
  std::uint64_t offer = 0;
  std::uint64_t destination_pointer = 0;
  std::uint32_t urgency = 0;
  std::uint32_t time = 0;
  std::uint32_t units = 0;
  bool prepared = false;
  std::optional<std::uint64_t> cargo;  // the pointer at +0x58; absent when unreadable
};

struct CargoInfo {
  bool is_cargo = false;  // first word is the cargo class table
  std::string name;
  float unit_volume = 0;
  float unit_mass = 0;
  std::uint64_t trailers = 0;
  std::uint64_t trailer_count = 0;
};

// Reads game objects for one plan (or one write or dump). Objects that several offers share
// (cargos, company definitions) are read once and remembered for the reader's lifetime, which
// never outlasts one handled game event.
class EconomyReader {
 public:
  EconomyReader(Process& process, std::uint64_t base, const Addresses& addresses,
                bool span_reads = true)
      : process_(process), base_(base), addresses_(addresses), span_reads_(span_reads) {}

  Process& process() { return process_; }
  std::uint64_t base() const { return base_; }
  const Addresses& addresses() const { return addresses_; }

  ObjectBytes object(std::uint64_t address, std::uint32_t begin, std::uint32_t end) {
    return ObjectBytes(process_, address, begin, end, span_reads_);
  }

  std::optional<OfferView> offer(std::uint64_t offer);
  // The cargo object's name and units fields; nothing when its name cannot be read.
  std::optional<CargoInfo> cargo(std::uint64_t cargo);
  // The cargo objects of a company definition's list at +0x98 or +0xc0 (nothing: unreadable).
  std::optional<std::vector<std::uint64_t>> definition_list(std::uint64_t definition,
                                                            std::uint32_t header);

 private:
  Process& process_;
  std::uint64_t base_;
  const Addresses& addresses_;
  bool span_reads_;
  std::unordered_map<std::uint64_t, std::optional<CargoInfo>> cargos_;
  std::unordered_map<std::uint64_t, std::optional<std::vector<std::uint64_t>>> lists_;
};

struct MarketEntry {
  std::size_t company = 0;  // index into Market::companies
  OfferView offer;
};

struct Market {
  std::uint64_t economy = 0;
  std::vector<CompanyView> companies;
  std::size_t companies_left_out = 0;  // non-null company pointers that could not be read
  std::vector<MarketEntry> cargo_offers;
  std::vector<MarketEntry> empty_offers;
};

// The economy object, checked against its class: no game, another class and an unreadable
// company array give the French texts of the refusals.
std::expected<Market, std::string> read_market(EconomyReader& reader);

// The city part of a destination text: what follows its first ".", nothing without a dot.
std::optional<std::string_view> city_part(std::string_view destination);

inline constexpr std::string_view kNoProfile =
    "version du jeu non prise en charge : mettez à jour Korvalen Varozur";
inline constexpr std::string_view kNoGame = "pas de partie chargée";
inline constexpr std::string_view kOtherEconomy =
    "l'économie n'est pas où on l'attend (autre version du jeu ?)";
inline constexpr std::string_view kCompaniesUnreadable = "tableau des entreprises illisible";

}  // namespace korvalen::plugin::economy
