// Plans (and writes) over random memory graphs: a synthetic economy of random shape (companies,
// places, definitions, cargos, trailers, offers) in a small arena, then random words written over
// it (pointers into the arena, class-table values, small counts, tokens, texts) and random pages
// made unreadable. Nothing may crash, and every write must land inside the offer that was
// rewritten (after its class check) or be the reference count of an object stored in it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "economy/economy_dump.hpp"
#include "economy/offer_writer.hpp"
#include "economy/plan.hpp"
#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"

namespace {

using namespace korvalen::plugin::economy;
using korvalen::plugin::MissionRequest;

constexpr std::size_t kArena = 64 << 10;
constexpr std::uint64_t kOfferSize = 0xd8;
const char* const kTokens[] = {"a", "b", "c"};
const char* const kTexts[] = {"a.b", "b.a", "c.b",   "x",
                              "y",   "",    "b.c.a", "toolongdestinationtext.b"};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = w << 8 | byte();
    return w;
  }
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[byte() % items.size()];
  }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Every write must be accounted for while write_offer runs.
class CheckedProcess : public test_support::VmProcess {
 public:
  std::uint64_t offer = 0;
  std::uint64_t offer_table = 0;
  std::set<std::uint64_t> stored;  // objects whose reference count may be written

  bool write(std::uint64_t address, const void* data, std::size_t size) override {
    std::uint64_t table = 0;
    const bool in_offer = address >= offer && address + size <= offer + kOfferSize &&
                          HostProcess::read(offer, &table, sizeof table) && table == offer_table;
    const bool reference_count = size == 4 && stored.count(address - 8) != 0;
    if (!in_offer && !reference_count) {
      std::fprintf(stderr, "write of %zu bytes at %#llx outside the checked offer %#llx\n", size,
                   static_cast<unsigned long long>(address),
                   static_cast<unsigned long long>(offer));
      std::abort();
    }
    return VmProcess::write(address, data, size);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  test_support::SyntheticEconomy economy(kArena, 16);
  // Unsigned, so that every input picks one of the six tables.
  const auto table = [&](std::uint64_t i) {
    return economy.table(economy.addresses.offsets[1 + i % 6]);
  };

  // Shape: cargos with trailers, definitions listing them, companies with offers.
  std::vector<std::uint64_t> cargos;
  for (int n = 1 + in.byte() % 4; n > 0; --n) {
    std::vector<test_support::TrailerPair> trailers;
    if (in.byte() & 1) {
      trailers.push_back(
          {economy.variant(), economy.trailer_definition(static_cast<float>(in.byte() * 200),
                                                         static_cast<float>(in.byte() * 100),
                                                         static_cast<float>(in.byte()))});
    }
    cargos.push_back(economy.cargo(kTexts[in.byte() % 5], static_cast<float>(in.byte() % 8),
                                   static_cast<float>(in.byte() * 10), trailers));
  }
  std::vector<std::uint64_t> definitions{0};
  for (int n = in.byte() % 3; n > 0; --n) {
    definitions.push_back(
        economy.definition({in.pick(cargos), in.pick(cargos)}, {in.pick(cargos)}));
  }
  std::vector<std::uint64_t> offers;
  for (int c = 1 + in.byte() % 6; c > 0; --c) {
    const auto company =
        economy.company(kTokens[in.byte() % 3], kTokens[in.byte() % 3], in.pick(definitions), 6);
    for (int o = in.byte() % 5; o > 0; --o) {
      const std::uint8_t kind = in.byte();
      offers.push_back(economy.offer(company, kTexts[kind % std::size(kTexts)],
                                     kind & 0x80 ? 0 : in.pick(cargos)));
      if (kind & 0x40) test_support::put(offers.back() + 0x98, std::uint64_t{1});
    }
  }

  // Random words over the graph.
  std::vector<std::uint64_t> texts;
  for (const char* text : kTexts) texts.push_back(economy.text(text));
  const std::uint64_t begin = economy.arena.begin();
  const std::uint64_t used = economy.arena.allocate(0) - begin;
  for (int n = in.byte() % 24; n > 0 && !in.done(); --n) {
    const std::uint64_t at = begin + (in.word() % used) / 4 * 4;
    const std::uint64_t w = in.word();
    std::uint64_t value = w >> 4;
    switch (w & 0xf) {
      case 0:
      case 1:
      case 2:
        value = begin + value % kArena;
        break;
      case 3:
      case 4:
        value = table(value);
        break;
      case 5:
      case 6:
        value %= 300;
        break;
      case 7:
        value = test_support::encode_token(kTokens[value % 3]);
        break;
      case 8:
        value = in.pick(texts);
        break;
      case 9:
        value = economy.arena.unreadable();
        break;
      case 10:
        value = 0;
        break;
      default:
        break;
    }
    if (w & 0x100000) {
      test_support::put(at, static_cast<std::uint32_t>(value));
    } else if (at + 8 <= begin + used) {
      test_support::put(at, value);
    }
  }
  // Unreadable pages, never the image's first page.
  for (int n = in.byte() % 3; n > 0; --n) {
    const std::uint64_t page = 1 + in.byte() % (kArena / test_support::Arena::kPage - 1);
    economy.arena.protect_page(begin + page * test_support::Arena::kPage);
  }

  MissionRequest request;
  request.id = "m";
  request.from_city = kTokens[in.byte() % 3];
  request.to_city = kTokens[in.byte() % 3];
  if (in.byte() & 1) request.from_company = kTokens[in.byte() % 3];
  if (in.byte() & 1) request.to_company = kTokens[in.byte() % 3];
  for (int n = in.byte() % 3; n > 0; --n) request.cargos.push_back(kTexts[in.byte() % 5]);
  if (in.byte() & 1) request.distance = static_cast<std::uint16_t>(in.word());
  const bool allow = in.byte() & 1;

  CheckedProcess process;
  process.record_writes = false;
  process.offer_table = economy.table(economy.addresses.offsets[2]);
  const GameAccess game{process, &economy.addresses, nullptr};
  dump_economy(game, economy.base, "a", [](std::string_view) {});
  const auto plan = plan_offer(game, economy.base, request, allow);
  if (!plan) return 0;

  process.offer = plan->source_offer;
  if (plan->cargo_source == CargoSource::new_cargo) {
    process.stored = {plan->new_cargo.cargo, plan->new_cargo.variant, plan->new_cargo.definition};
  } else {
    for (const std::uint32_t slot : {0x58u, 0x88u, 0x90u}) {
      std::uint64_t object = 0;
      if (process.HostProcess::read(plan->donor_offer + slot, &object, sizeof object)) {
        process.stored.insert(object);
      }
    }
  }
  (void)write_offer(game, economy.base, *plan);
  return 0;
}
