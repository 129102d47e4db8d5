// Tests of trailer preparation and the take, with the game functions observed through the
// process's call interface.
#include "economy/game_calls.hpp"

#include <gtest/gtest.h>

#include <map>

#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"

namespace korvalen::plugin::economy {
namespace {

using test_support::put;

class GameCallsTest : public ::testing::Test {
 protected:
  GameCallsTest() {
    process.on_call = [this](const test_support::RecordedCall& call) -> std::uint64_t {
      if (call.address == at(economy.addresses[AddressName::take])) {
        // The callback cell must hold the callback object's address while the game runs.
        seen_cell = test_support::get<std::uint64_t>(call.args.at(3));
        return take_result;
      }
      return call.address == at(economy.addresses[AddressName::is_ready]) ? ready : 0;
    };
  }

  std::uint64_t at(std::uint64_t offset) const { return economy.base + offset; }
  std::vector<std::uint64_t> called() const {
    std::vector<std::uint64_t> addresses;
    for (const auto& call : process.calls) addresses.push_back(call.address - economy.base);
    return addresses;
  }

  test_support::SyntheticEconomy economy;
  test_support::VmProcess process;
  std::optional<TakeStart> debut = economy.take_start;
  GameAccess game{process, &economy.addresses, &debut};
  PendingGameCalls pending;
  std::uint64_t company = economy.company("tesco", "calais");
  std::uint64_t place = economy.place_of(company);
  std::uint64_t offer = economy.offer(company, "lidl.lyon");
  // The take of that offer as request processing stores it right after writing the offer.
  PendingTake written =
      take_of_written_offer(game, economy.base, company, offer, "lidl.lyon").value();
  std::uint64_t ready = 0;
  std::uint64_t take_result = 1;
  std::uint64_t seen_cell = 0;
  const Addresses& a = economy.addresses;
  std::vector<std::string> lines;
  LogSink log = [this](std::string_view line) { lines.emplace_back(line); };
};

TEST_F(GameCallsTest, PlaceMustHaveItsClassAndMethodSlots) {
  EXPECT_EQ(place_is_preparable(game, economy.base, company), place);
  put(economy.base + a[AddressName::place_table] + 0x1b0, std::uint64_t{0});
  EXPECT_FALSE(place_is_preparable(game, economy.base, company));
  put(economy.base + a[AddressName::place_table] + 0x1b0, at(a[AddressName::finish]));
  put(place, at(a[AddressName::offer_table]));
  EXPECT_FALSE(place_is_preparable(game, economy.base, company));
  put(company + 0x10, economy.arena.unreadable());
  EXPECT_FALSE(place_is_preparable(game, economy.base, company));
  EXPECT_FALSE(place_is_preparable({process, nullptr, nullptr}, economy.base, company));
}

TEST_F(GameCallsTest, PreparationStartsOnlyAfterARelease) {
  EventContext context{economy.base, false};
  start_trailer_preparation(game, pending, context, company);
  EXPECT_TRUE(process.calls.empty());
  context.released = true;
  start_trailer_preparation(game, pending, context, company);
  EXPECT_FALSE(context.released);
  ASSERT_EQ(process.calls.size(), 1u);
  EXPECT_EQ(process.calls[0].address, at(a[AddressName::prepare]));
  EXPECT_EQ(process.calls[0].args, (std::vector<std::uint64_t>{place, 0}));
  ASSERT_EQ(pending.preparations.size(), 1u);
  EXPECT_EQ(pending.preparations[0].tries, 600u);
  EXPECT_EQ(pending.preparations[0].economy, economy.economy);
}

// A save loaded between two events replaces the economy and frees its objects: the pending
// preparation and take of the old one are dropped, logged, and no game function sees them.
TEST_F(GameCallsTest, EntriesOfAReplacedEconomyAreDroppedBeforeAnyCall) {
  const std::uint64_t global = economy.base + a[AddressName::economy];
  const std::uint64_t other = economy.arena.allocate(0x40);
  for (const std::uint64_t replaced : {other, std::uint64_t{0}}) {
    pending.preparations.push_back({place, economy.economy, 600});
    store_pending_take(pending, written);
    put(global, replaced);
    lines.clear();
    EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log),
              GameCallOutcome::nothing_done);
    EXPECT_TRUE(process.calls.empty()) << replaced;
    EXPECT_TRUE(pending.preparations.empty());
    EXPECT_FALSE(pending.take);
    const std::vector<std::string> expected = {
        "préparation des remorques abandonnée : une autre partie a été chargée",
        "mission non prise : une autre partie a été chargée depuis la demande"};
    EXPECT_EQ(lines, replaced ? expected : std::vector<std::string>{expected[0]}) << replaced;
  }

  // Back to the economy they were planned in, the same entries go ahead.
  put(global, economy.economy);
  ready = 1;
  pending.preparations.push_back({place, economy.economy, 600});
  store_pending_take(pending, written);
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log), GameCallOutcome::taken);
  EXPECT_EQ(called(), (std::vector<std::uint64_t>{a[AddressName::prepare], a[AddressName::is_ready],
                                                  a[AddressName::finish], a[AddressName::take]}));
}

TEST_F(GameCallsTest, TakeWaitsForThePreparationToFinish) {
  pending.preparations.push_back({place, economy.economy, 600});
  store_pending_take(pending, written);
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log),
            GameCallOutcome::nothing_done);
  EXPECT_EQ(called(),
            (std::vector<std::uint64_t>{a[AddressName::prepare], a[AddressName::is_ready]}));
  EXPECT_EQ(pending.preparations[0].tries, 599u);

  process.calls.clear();
  ready = 0x101;  // only the low byte counts
  take_result = 0x200;
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log), GameCallOutcome::take_failed);
  EXPECT_EQ(called(), (std::vector<std::uint64_t>{a[AddressName::prepare], a[AddressName::is_ready],
                                                  a[AddressName::finish], a[AddressName::take]}));
  EXPECT_TRUE(pending.preparations.empty());
  EXPECT_EQ(process.calls.back().args[0], economy.economy);
  EXPECT_EQ(process.calls.back().args[1], company);
  EXPECT_EQ(process.calls.back().args[2], offer);
  EXPECT_EQ(process.calls.back().args[4], 0u);
  EXPECT_EQ(seen_cell, at(a[AddressName::take_callback]));
  EXPECT_FALSE(pending.take);
}

TEST_F(GameCallsTest, AnExpiredPreparationEndsWithoutFinish) {
  pending.preparations.push_back({place, economy.economy, 2});
  store_pending_take(pending, written);
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log),
            GameCallOutcome::nothing_done);
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log), GameCallOutcome::taken);
  for (const auto address : called()) EXPECT_NE(address, a[AddressName::finish]);
}

TEST_F(GameCallsTest, ATakeWhoseCodeChangedIsNeverCalled) {
  const std::uint64_t take = at(a[AddressName::take]);
  put(take + 15, std::uint8_t{0xcc});
  store_pending_take(pending, written);
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log), GameCallOutcome::take_failed);
  put(take + 15, economy.take_start[15]);
  debut.reset();  // a profile whose expected bytes did not parse
  store_pending_take(pending, written);
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log), GameCallOutcome::take_failed);
  EXPECT_TRUE(process.calls.empty());
}

// Between the request and its take the player or the market may take or replace the offer that
// was written: the take then never reaches the game, whatever else stayed as it was.
TEST_F(GameCallsTest, ATakeWhoseOfferLeftTheMarketIsDroppedBeforeTheCall) {
  const std::uint64_t other_offer = economy.offer(economy.company("lidl", "lyon"), "tesco.calais");
  const std::uint64_t other_company = economy.company("aldi", "paris");
  const std::uint64_t offers = test_support::get<std::uint64_t>(company + 0x80);
  const std::uint64_t companies = test_support::get<std::uint64_t>(economy.economy + 0x28);
  ASSERT_EQ(test_support::get<std::uint64_t>(offers), offer);
  ASSERT_EQ(test_support::get<std::uint64_t>(companies), company);
  struct Case {
    const char* what;
    std::uint64_t address;
    std::uint64_t value;
  };
  const Case cases[] = {
      {"the company's last offer was taken", company + 0x88, 0},
      {"another offer stands in its slot", offers, other_offer},
      {"the company left the economy", companies, other_company},
      {"the offer's object became another class", offer, at(a[AddressName::cargo_table])},
      {"the market gave the offer another destination", offer + 0x28,
       test_support::get<std::uint64_t>(other_offer + 0x28)},
      {"its destination text was moved", offer + 0x18, other_offer + 0x28},
  };
  for (const Case& c : cases) {
    const auto kept = test_support::get<std::uint64_t>(c.address);
    put(c.address, c.value);
    store_pending_take(pending, written);
    lines.clear();
    EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log),
              GameCallOutcome::nothing_done)
        << c.what;
    EXPECT_TRUE(process.calls.empty()) << c.what;
    EXPECT_FALSE(pending.take) << c.what;
    EXPECT_EQ(lines, std::vector<std::string>{"mission non prise : l'offre a été prise ou "
                                              "remplacée au marché du fret depuis la demande"})
        << c.what;
    put(c.address, kept);
  }
  store_pending_take(pending, written);
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log), GameCallOutcome::taken);
}

TEST_F(GameCallsTest, NothingWithoutAddressesOrEconomy) {
  store_pending_take(pending, written);
  EXPECT_EQ(run_pending_game_calls({process, nullptr, nullptr}, pending, economy.base, log),
            GameCallOutcome::nothing_done);
  ASSERT_TRUE(pending.take);
  put(economy.base + a[AddressName::economy], std::uint64_t{0});
  EXPECT_EQ(run_pending_game_calls(game, pending, economy.base, log),
            GameCallOutcome::nothing_done);
  EXPECT_FALSE(pending.take);  // dropped
  EXPECT_TRUE(process.calls.empty());
}

}  // namespace
}  // namespace korvalen::plugin::economy
