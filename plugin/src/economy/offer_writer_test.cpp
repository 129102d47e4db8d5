// Tests of the offer writer over a synthetic economy in real memory.
#include "economy/offer_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <set>

#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"

namespace korvalen::plugin::economy {
namespace {

using test_support::get;
using test_support::put;
namespace field = test_support::field;

class OfferWriterTest : public ::testing::Test {
 protected:
  test_support::SyntheticEconomy economy{8 << 20};
  test_support::VmProcess process;
  GameAccess game{process, &economy.addresses, nullptr};
  std::uint64_t calais = economy.company("tesco", "calais");
  std::uint64_t lyon = economy.company("lidl", "lyon");

  std::uint64_t count(std::uint64_t object) {
    return get<std::uint32_t>(object + field::reference_count);
  }
  // The synthetic economy lives in this process's memory, so an offer address can be read directly
  // as host memory, up to the stored length.
  std::string destination(std::uint64_t offer) {
    return std::string(reinterpret_cast<const char*>(offer + field::offer_buffer),
                       get<std::uint32_t>(offer + field::offer_length));
  }
  // Gathers every address that the VmProcess logged a write to. A test can then prove that no
  // other field was touched.
  std::set<std::uint64_t> written() {
    std::set<std::uint64_t> at;
    for (const auto& w : process.writes) at.insert(w.address);
    return at;
  }
};

// Source and donor are the same offer and no time is planned. So only the length at 0x20, the
// buffer at 0x28 and the route at 0x50 are written, and the cargo's count stays 1.
TEST_F(OfferWriterTest, AKeptCargoChangesOnlyRouteAndDestination) {
  const auto apples = economy.cargo("apples");
  const auto offer = economy.offer(calais, "lidl.lyon", apples);
  Plan plan;
  plan.source_offer = plan.donor_offer = offer;
  plan.target = "carrefour.paris";
  plan.distance = DistanceKm{412};

  ASSERT_TRUE(write_offer(game, economy.base, plan));
  EXPECT_EQ(destination(offer), "carrefour.paris");
  EXPECT_EQ(get<std::uint8_t>(offer + field::offer_buffer + 15), 0);
  EXPECT_EQ(get<std::uint16_t>(offer + field::offer_route), 412);
  // The uint32 read at +2 covers the two route words after the km, which must both be zero.
  EXPECT_EQ(get<std::uint32_t>(offer + field::offer_route + 2), 0u);
  EXPECT_EQ(count(apples), 1u);
  EXPECT_EQ(written(), (std::set<std::uint64_t>{offer + 0x20, offer + 0x28, offer + 0x50}));
}

// Donor and source differ, so the donor's cargo, variant, trailer, units and fill are copied, and
// its route is copied through DistanceCopy.
TEST_F(OfferWriterTest, ACargoChangeCountsEachNewHolderOnce) {
  const auto variant = economy.variant(), trailer = economy.trailer_definition(1, 1, 1);
  const auto wood = economy.cargo("wood");
  const auto source = economy.offer(calais, "x.y", wood);
  put(source + field::offer_variant, variant);  // already holds this variant
  const auto apples = economy.cargo("apples");
  const auto donor = economy.offer(lyon, "tesco.calais", apples);
  put(donor + field::offer_variant, variant);
  put(donor + field::offer_definition, trailer);
  put(donor + field::offer_units, std::uint32_t{17});
  put(donor + field::offer_fill, 0.75f);
  put(donor + field::offer_route, std::array<std::uint16_t, 3>{900, 30, 120});
  // Preset to all ones, so the test can show that a cargo change zeroes 0xb0.
  put(source + field::offer_b0, ~0ull);
  Plan plan;
  plan.cargo_change = true;
  plan.source_offer = source;
  plan.donor_offer = donor;
  plan.target = "carrefour.paris";
  plan.time = 7777;
  plan.distance = DistanceCopy{donor};

  ASSERT_TRUE(write_offer(game, economy.base, plan));
  EXPECT_EQ(get<std::uint64_t>(source + field::offer_cargo), apples);
  // Apples and the trailer go from 1 to 2 as new holders. The variant stays at 1 because the
  // source held it already. Wood, which the source drops, keeps its count of 1.
  EXPECT_EQ(count(apples), 2u);
  EXPECT_EQ(count(variant), 1u);  // the offer held it already
  EXPECT_EQ(count(trailer), 2u);
  EXPECT_EQ(count(wood), 1u);
  EXPECT_EQ(get<std::uint64_t>(source + field::offer_definition), trailer);
  EXPECT_EQ(get<std::uint32_t>(source + field::offer_units), 17u);
  EXPECT_EQ(get<float>(source + field::offer_fill), 0.75f);
  EXPECT_EQ(get<std::uint64_t>(source + field::offer_b0), 0u);
  EXPECT_EQ(get<std::uint32_t>(source + field::offer_time), 7777u);
  EXPECT_EQ(get<std::uint32_t>(source + field::offer_time2), 7777u);
  EXPECT_EQ(get<std::uint32_t>(source + field::offer_urgency), 0u);
  EXPECT_EQ((get<std::array<std::uint16_t, 3>>(source + field::offer_route)),
            (std::array<std::uint16_t, 3>{900, 30, 120}));
}

// An empty source with a new cargo. The fill is written as 1.0 and the units come from the plan.
// Steel gains one holder, going from 1 to 2.
TEST_F(OfferWriterTest, ANewCargoIsWrittenWithFullFill) {
  const auto variant = economy.variant(), trailer = economy.trailer_definition(1, 1, 1);
  const auto steel = economy.cargo("steel");
  const auto source = economy.offer(calais, "x.y");
  Plan plan;
  plan.cargo_source = CargoSource::new_cargo;
  plan.new_cargo = {steel, variant, trailer, 23};
  plan.source_offer = plan.donor_offer = source;
  plan.target = "a.b";
  ASSERT_TRUE(write_offer(game, economy.base, plan));
  EXPECT_EQ(get<std::uint64_t>(source + field::offer_cargo), steel);
  EXPECT_EQ(get<std::uint64_t>(source + field::offer_variant), variant);
  EXPECT_EQ(count(steel), 2u);
  EXPECT_EQ(get<std::uint32_t>(source + field::offer_units), 23u);
  EXPECT_EQ(get<float>(source + field::offer_fill), 1.0f);
}

// Each refusal below, up to the write-log check, happens before any write; the empty log at the
// check proves it.
TEST_F(OfferWriterTest, RefusalsBeforeAnyWrite) {
  const auto offer = economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  Plan plan;
  plan.source_offer = plan.donor_offer = offer;
  plan.target = std::string(32, 'a');
  EXPECT_EQ(write_offer(game, economy.base, plan).error(),
            "la destination ne tient pas dans l'offre");
  plan.target = std::string(31, 'a');
  // This offer's 40-character destination is not kept inline. So even a target of 31 characters,
  // which fits the size rule, is refused.
  const auto outside = economy.offer(calais, std::string(40, 'b'), economy.cargo("apples"));
  plan.source_offer = plan.donor_offer = outside;
  EXPECT_EQ(write_offer(game, economy.base, plan).error(),
            "la destination ne tient pas dans l'offre");
  // Writing the cargo table's address into the offer's first word makes the offer read as another
  // class, so reader.offer rejects it.
  put(offer, economy.table(economy.addresses[AddressName::cargo_table]));
  plan.source_offer = plan.donor_offer = offer;
  EXPECT_EQ(write_offer(game, economy.base, plan).error(), "l'offre a disparu depuis le choix");
  EXPECT_TRUE(process.writes.empty());

  // A donor cargo whose reference count cannot be read stops the cargo change.
  const auto source = economy.offer(calais, "x.y");
  const auto donor = economy.offer(lyon, "a.b", economy.cargo("apples"));
  // The donor's variant now points at unreadable memory. Its count cannot be read, so the cargo
  // change stops with "unité illisible".
  put(donor + field::offer_variant, economy.arena.unreadable());
  plan.source_offer = source;
  plan.donor_offer = donor;
  EXPECT_EQ(write_offer(game, economy.base, plan).error(), "unité illisible");
}

// A separate small economy whose offer page is made read-only. The writes to it fail and are
// reported as one "écriture refusée".
TEST_F(OfferWriterTest, AFailedWriteIsReported) {
  test_support::SyntheticEconomy small{1 << 16};
  const auto company = small.company("tesco", "calais");
  const auto offer = small.offer(company, "lidl.lyon", small.cargo("apples"));
  small.arena.read_only_page(offer);
  GameAccess access{process, &small.addresses, nullptr};
  Plan plan;
  plan.source_offer = plan.donor_offer = offer;
  plan.target = "a.b";
  EXPECT_EQ(write_offer(access, small.base, plan).error(), "écriture refusée");
}

}  // namespace
}  // namespace korvalen::plugin::economy
