// Building the synthetic economy in an anonymous mapping.
#include "economy/testing/synthetic_economy.hpp"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace korvalen::plugin::economy::test_support {
namespace {

constexpr std::size_t kImageSize = 0x2000;
constexpr std::uint32_t kOfferSize = 0xd8, kCargoSize = 0xe8, kPlaceSize = 0xd0,
                        kCompanySize = 0x90, kDefinitionSize = 0xd8, kTrailerSize = 0x48,
                        kEconomySize = 0x38;

void set_array(std::uint64_t holder, std::uint32_t header, std::uint64_t data,
               std::uint64_t count) {
  put(holder + header + 8, data);
  put(holder + header + 0x10, count);
}

}  // namespace

Arena::Arena(std::size_t bytes) : size_((bytes + kPage - 1) / kPage * kPage + kPage) {
  void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    std::fputs("arena: mmap failed\n", stderr);
    std::abort();
  }
  memory_ = static_cast<unsigned char*>(memory);
  // The last page is the hole every unreadable pointer points into.
  hole_ = begin() + size_ - kPage;
  protect_page(hole_);
}

Arena::~Arena() {
  munmap(memory_, size_);
}

std::uint64_t Arena::allocate(std::size_t bytes) {
  used_ = (used_ + 15) / 16 * 16;
  if (used_ + bytes > size_ - kPage) {
    std::fputs("arena: out of space\n", stderr);
    std::abort();
  }
  const std::uint64_t address = begin() + used_;
  used_ += bytes;
  return address;
}

std::uint64_t Arena::unreadable() {
  return hole_ + 0x40;
}

void Arena::protect_page(std::uint64_t address) {
  const std::uint64_t page = address / kPage * kPage;
  mprotect(reinterpret_cast<void*>(page), kPage, PROT_NONE);
}

void Arena::read_only_page(std::uint64_t address) {
  const std::uint64_t page = address / kPage * kPage;
  mprotect(reinterpret_cast<void*>(page), kPage, PROT_READ);
}

std::uint64_t encode_token(std::string_view text) {
  std::uint64_t value = 0;
  for (auto c = text.rbegin(); c != text.rend(); ++c) {
    std::uint64_t digit = 0;
    if (*c >= '0' && *c <= '9') digit = 1 + (*c - '0');
    if (*c >= 'a' && *c <= 'z') digit = 11 + (*c - 'a');
    if (*c == '_') digit = 37;
    value = value * 38 + digit;
  }
  return value;
}

SyntheticEconomy::SyntheticEconomy(std::size_t arena_bytes, std::size_t max_companies)
    : arena(arena_bytes), max_companies_(max_companies) {
  base = arena.allocate(kImageSize);
  // In the order of AddressName: economy, the six class tables, the callback object, the four
  // methods and the take.
  addresses.offsets = {0x100, 0x200,  0x300,  0x400,  0x500,  0x600, 0x800,
                       0xa00, 0x1000, 0x1100, 0x1200, 0x1300, 0x1400};
  put(base + addresses[AddressName::place_table] + 0x1a0, base + addresses[AddressName::prepare]);
  put(base + addresses[AddressName::place_table] + 0x1a8, base + addresses[AddressName::is_ready]);
  put(base + addresses[AddressName::place_table] + 0x1b0, base + addresses[AddressName::finish]);
  put(base + addresses[AddressName::place_table] + 0x1c0, base + addresses[AddressName::release]);
  for (std::size_t i = 0; i < take_start.size(); ++i)
    take_start[i] = static_cast<std::uint8_t>(0x40 + i);
  std::memcpy(reinterpret_cast<void*>(base + addresses[AddressName::take]), take_start.data(),
              take_start.size());

  economy = arena.allocate(kEconomySize);
  put(economy, table(addresses[AddressName::economy_table]));
  companies_data_ = arena.allocate(max_companies * 8);
  set_array(economy, 0x20, companies_data_, 0);
  put(base + addresses[AddressName::economy], economy);
}

void SyntheticEconomy::add_company_pointer(std::uint64_t pointer) {
  const auto count = get<std::uint64_t>(economy + 0x30);
  if (count >= max_companies_) std::abort();
  put(companies_data_ + count * 8, pointer);
  put(economy + 0x30, count + 1);
}

std::uint64_t SyntheticEconomy::company(std::string_view name, std::string_view city,
                                        std::uint64_t definition, std::size_t offer_capacity) {
  const std::uint64_t place = arena.allocate(kPlaceSize);
  put(place, table(addresses[AddressName::place_table]));
  put(place + 0x48, encode_token(city));
  put(place + 0xb8, encode_token(name));
  const std::uint64_t company = arena.allocate(kCompanySize);
  put(company + 0x10, place);
  put(company + 0x68, definition);
  // The capacity sits just before the offers' data so offers can be appended.
  const std::uint64_t data = arena.allocate(8 + offer_capacity * 8);
  put(data, static_cast<std::uint64_t>(offer_capacity));
  set_array(company, 0x78, data + 8, 0);
  add_company_pointer(company);
  return company;
}

void SyntheticEconomy::add_offer_pointer(std::uint64_t company, std::uint64_t pointer) {
  const auto data = get<std::uint64_t>(company + 0x80);
  const auto count = get<std::uint64_t>(company + 0x88);
  if (count >= get<std::uint64_t>(data - 8)) std::abort();
  put(data + count * 8, pointer);
  put(company + 0x88, count + 1);
}

std::uint64_t SyntheticEconomy::text(std::string_view bytes) {
  const std::uint64_t address = arena.allocate(bytes.size() + 1);
  std::memcpy(reinterpret_cast<void*>(address), bytes.data(), bytes.size());
  return address;
}

std::uint64_t SyntheticEconomy::offer(std::uint64_t company, std::string_view destination,
                                      std::uint64_t cargo) {
  const std::uint64_t offer = arena.allocate(kOfferSize);
  put(offer, table(addresses[AddressName::offer_table]));
  if (destination.size() < 32) {
    std::memcpy(reinterpret_cast<void*>(offer + 0x28), destination.data(), destination.size());
    put(offer + 0x18, offer + 0x28);
  } else {
    put(offer + 0x18, text(destination));
  }
  put(offer + 0x20, static_cast<std::uint32_t>(destination.size()));
  put(offer + 0x48, std::uint32_t{1000});
  put(offer + 0x60, std::uint32_t{1000});
  put(offer + 0x4c, std::uint32_t{2});
  put(offer + 0x58, cargo);
  put(offer + 0xcc, std::uint32_t{cargo != 0 ? 10u : 0u});
  put(offer + 0xd0, 0.5f);
  add_offer_pointer(company, offer);
  return offer;
}

std::uint64_t SyntheticEconomy::cargo(std::string_view name, float unit_volume, float unit_mass,
                                      std::vector<TrailerPair> trailers) {
  const std::uint64_t cargo = arena.allocate(kCargoSize);
  put(cargo, table(addresses[AddressName::cargo_table]));
  put(cargo + 0x8, std::uint32_t{1});
  put(cargo + 0x38, text(name));
  put(cargo + 0x40, static_cast<std::uint32_t>(name.size()));
  put(cargo + 0x98, unit_volume);
  put(cargo + 0x9c, unit_mass);
  if (!trailers.empty()) {
    const std::uint64_t list = arena.allocate(trailers.size() * 16);
    for (std::size_t i = 0; i < trailers.size(); ++i) {
      put(list + i * 16, trailers[i].variant);
      put(list + i * 16 + 8, trailers[i].definition);
    }
    put(cargo + 0xd8, list);
    put(cargo + 0xe0, static_cast<std::uint64_t>(trailers.size()));
  }
  return cargo;
}

std::uint64_t SyntheticEconomy::variant() {
  const std::uint64_t variant = arena.allocate(0x20);
  put(variant, table(addresses[AddressName::variant_table]));
  put(variant + 0x8, std::uint32_t{1});
  return variant;
}

std::uint64_t SyntheticEconomy::trailer_definition(float max_mass, float own_mass, float volume) {
  const std::uint64_t definition = arena.allocate(kTrailerSize);
  put(definition, table(addresses[AddressName::definition_table]));
  put(definition + 0x8, std::uint32_t{1});
  put(definition + 0x30, max_mass);
  put(definition + 0x34, own_mass);
  put(definition + 0x40, volume);
  return definition;
}

std::uint64_t SyntheticEconomy::definition(const std::vector<std::uint64_t>& cargos,
                                           const std::vector<std::uint64_t>& accepted) {
  const std::uint64_t definition = arena.allocate(kDefinitionSize);
  const auto list = [&](std::uint32_t header, const std::vector<std::uint64_t>& items) {
    const std::uint64_t data = arena.allocate(items.size() * 8 + 8);
    for (std::size_t i = 0; i < items.size(); ++i) put(data + i * 8, items[i]);
    set_array(definition, header, data, items.size());
  };
  list(0x98, cargos);
  list(0xc0, accepted);
  return definition;
}

}  // namespace korvalen::plugin::economy::test_support
