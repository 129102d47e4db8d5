// Tests of the planner over a synthetic economy in real memory.
#include "economy/plan.hpp"

#include <gtest/gtest.h>

#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"

namespace korvalen::plugin::economy {
namespace {

using test_support::put;

// Builds a request with the fixed id "m1". Empty company names mean any company.
MissionRequest request(std::string from, std::string to, std::vector<std::string> cargos = {},
                       std::string from_company = "", std::string to_company = "") {
  MissionRequest r;
  r.id = "m1";
  r.from_city = std::move(from);
  r.to_city = std::move(to);
  r.cargos = std::move(cargos);
  r.from_company = std::move(from_company);
  r.to_company = std::move(to_company);
  return r;
}

class PlanTest : public ::testing::Test {
 protected:
  test_support::SyntheticEconomy economy;
  test_support::VmProcess process;
  std::optional<TakeStart> debut = economy.take_start;
  // The fixture's game access points at the synthetic economy's profile and its take_start copy.
  GameAccess game{process, &economy.addresses, &debut};

  // Re-preparation is allowed unless a test passes false.
  std::expected<Plan, std::string> plan(const MissionRequest& r, bool allow = true) {
    return plan_offer(game, economy.base, r, allow);
  }
};

TEST_F(PlanTest, RefusesWithoutAProfileAGameOrAReadableEconomy) {
  economy.company("tesco", "calais");
  // Without an address profile, planning stops before any memory is read.
  GameAccess no_profile{process, nullptr, nullptr};
  EXPECT_EQ(plan_offer(no_profile, economy.base, request("calais", "paris"), true).error(),
            "version du jeu non prise en charge : mettez à jour Korvalen Varozur");

  const std::uint64_t global = economy.base + economy.addresses[AddressName::economy];
  // A null economy global reads as no game loaded.
  put(global, std::uint64_t{0});
  EXPECT_EQ(plan(request("calais", "paris")).error(), "pas de partie chargée");
  // The global itself unreadable; a global pointing at unreadable memory is no economy.
  EXPECT_EQ(plan_offer(game, economy.arena.unreadable() - economy.addresses[AddressName::economy],
                       request("calais", "paris"), true)
                .error(),
            "pas de partie chargée");
  put(global, economy.arena.unreadable());
  EXPECT_EQ(plan(request("calais", "paris")).error(),
            "l'économie n'est pas où on l'attend (autre version du jeu ?)");

  put(global, economy.economy);
  // Giving the economy the offer table's address as its first word makes it the wrong class.
  put(economy.economy, economy.table(economy.addresses[AddressName::offer_table]));
  EXPECT_EQ(plan(request("calais", "paris")).error(),
            "l'économie n'est pas où on l'attend (autre version du jeu ?)");

  put(economy.economy, economy.table(economy.addresses[AddressName::economy_table]));
  // A correct class, but the company array at 0x28 cannot be read.
  put(economy.economy + 0x28, economy.arena.unreadable());
  EXPECT_EQ(plan(request("calais", "paris")).error(), "tableau des entreprises illisible");
}

TEST_F(PlanTest, KeepsAWantedMarketCargoOfTheDepartureCity) {
  const auto apples = economy.cargo("apples");
  const auto calais = economy.company("tesco", "calais");
  economy.offer(calais, "lidl.lyon", economy.cargo("wood"));
  const auto offer = economy.offer(calais, "lidl.lyon", apples);
  economy.company("carrefour", "paris");

  // Mixed case in "Calais" and "Apples" still matches, since both sides are normalised keys.
  const auto p = plan(request("Calais", "paris", {"Apples"}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->cargo_source, CargoSource::market);
  EXPECT_FALSE(p->cargo_change);
  EXPECT_EQ(p->source_offer, offer);
  EXPECT_EQ(p->donor_offer, offer);
  EXPECT_EQ(p->source, "tesco.calais");
  // No company in paris accepts apples and no market offer goes there, so the first company in
  // paris becomes the target.
  EXPECT_EQ(p->target, "carrefour.paris");
  EXPECT_EQ(p->cargo, "apples");
  EXPECT_FALSE(p->time);
  EXPECT_EQ(p->source_company, calais);
}

TEST_F(PlanTest, NewCargoFromTheDefinitionsWithComputedUnits) {
  const auto variant = economy.variant();
  // Payload 20 t over 2.5 t a unit = 8 units; volume 90 over 10 = 9 units: the payload wins.
  const auto trailer = economy.trailer_definition(27000, 7000, 90);
  const auto steel = economy.cargo("steel", 10, 2500, {{variant, trailer}});
  const auto definition = economy.definition({economy.cargo("wood"), steel}, {});
  const auto calais = economy.company("tesco", "calais", definition);
  const auto empty = economy.offer(calais, "x.y");
  economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  economy.company("carrefour", "paris", economy.definition({}, {steel}));

  // No market offer carries gold or steel, so there is no donor. Gold is in no definition, and
  // steel is the first wanted cargo found in them.
  const auto p = plan(request("calais", "paris", {"gold", "steel"}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->cargo_source, CargoSource::new_cargo);
  EXPECT_EQ(p->new_cargo.cargo, steel);
  EXPECT_EQ(p->new_cargo.variant, variant);
  EXPECT_EQ(p->new_cargo.definition, trailer);
  EXPECT_EQ(p->new_cargo.units, 8u);
  EXPECT_TRUE(p->cargo_change);
  EXPECT_EQ(p->change_company, calais);
  // With no donor, step one of the source order is skipped, and the empty offer comes before the
  // apples offer.
  EXPECT_EQ(p->source_offer, empty);  // an empty offer goes before cargo offers
  EXPECT_EQ(p->donor_offer, empty);
  EXPECT_EQ(p->target, "carrefour.paris");  // the company accepting steel
  EXPECT_EQ(p->cargo, "steel");
  // The only cargo offer is the apples one, so its time, 1000, becomes the plan's time.
  EXPECT_EQ(p->time, 1000u);

  EXPECT_EQ(plan(request("calais", "paris", {"gold"})).error(),
            "le jeu ne connaît pas de cargaison gold");
  const auto bare = economy.cargo("sand");
  // Grows the first list of tesco's definition to three entries, the third being sand, which has
  // no trailers.
  put(definition + 0xa8, std::uint64_t{3});
  put(test_support::get<std::uint64_t>(definition + 0xa0) + 16, bare);
  EXPECT_EQ(plan(request("calais", "paris", {"sand"})).error(),
            "le jeu n'a pas de remorque pour sand");
}

TEST(Units, VolumeMassAndFallbacks) {
  EXPECT_EQ(compute_units(10, 2500, 27000, 7000, 90), 8u);
  // Payload allows 20000 / 100 = 200 units, but volume allows only 9.
  EXPECT_EQ(compute_units(10, 100, 27000, 7000, 90), 9u);         // volume is the limit
  // 20000 / 50000 truncates to 0, which becomes 1.
  EXPECT_EQ(compute_units(10, 50000, 27000, 7000, 90), 1u);       // never 0
  EXPECT_EQ(compute_units(0, 2500, 27000, 7000, 90), 1u);         // no unit volume: 1 by volume
  // Max mass equal to own mass leaves no payload, so the payload limit is skipped.
  EXPECT_EQ(compute_units(10, 2500, 7000, 7000, 90), 9u);         // no payload: the volume figure
  // 1e30 / 1e-30 overflows float to infinity, which saturates to the maximum.
  EXPECT_EQ(compute_units(1e-30f, 0, 0, 0, 1e30f), 4294967295u);  // saturated
}

TEST_F(PlanTest, PreparedTrailersAreTakenOnlyWhenRepreparationIsAllowed) {
  const auto calais = economy.company("tesco", "calais");
  const auto prepared = economy.offer(calais, "lidl.lyon", economy.cargo("wood"));
  put(prepared + test_support::field::offer_prepared, std::uint64_t{1});
  const auto lyon = economy.company("lidl", "lyon");
  const auto apples = economy.offer(lyon, "tesco.calais", economy.cargo("apples"));
  economy.company("carrefour", "paris");

  // The only calais offer carries wood, is prepared and is not wanted. It is taken only because
  // re-preparation is allowed, and the apples from lyon become the donor.
  const auto first = plan(request("calais", "paris", {"apples"}));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->source_offer, prepared);
  EXPECT_EQ(first->donor_offer, apples);
  EXPECT_TRUE(first->cargo_change);

  EXPECT_EQ(plan(request("calais", "paris", {"apples"}, "tesco"), false).error(),
            "le jeu a déjà préparé les remorques des offres de tesco à calais et ne les change "
            "plus : choisissez un autre départ, ou gardez la cargaison d'une de ces offres");
  // An unprepared cargo offer of the city is preferred even when re-preparation is allowed.
  const auto free = economy.offer(calais, "lidl.lyon", economy.cargo("sand"));
  // The new sand offer is not prepared, so it is chosen with re-preparation refused.
  EXPECT_EQ(plan(request("calais", "paris", {"apples"}), false)->source_offer, free);
}

TEST_F(PlanTest, TargetRefusals) {
  const auto calais = economy.company("tesco", "calais");
  economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  economy.company("carrefour", "paris");

  EXPECT_EQ(plan(request("calais", "paris", {}, "", "auchan")).error(),
            "auchan n'a pas de site à paris");
  // Berlin has no company at all, so there is no fallback target.
  EXPECT_EQ(plan(request("calais", "berlin")).error(), "aucune entreprise à berlin");
  // Same city with one company: it is the target, so its own offers are no source.
  EXPECT_EQ(plan(request("calais", "calais")).error(), "aucune offre au départ de calais");
  EXPECT_EQ(plan(request("calais", "paris", {}, "tesco", "carrefour"))->target, "carrefour.paris");
}

TEST_F(PlanTest, TargetAndDistanceFromTheMarket) {
  const auto apples = economy.cargo("apples");
  const auto calais = economy.company("tesco", "calais");
  const auto dunkerque = economy.company("aldi", "dunkerque");
  economy.company("carrefour", "paris");
  // A destination without a dot has no city part: this offer never counts as going to paris.
  economy.offer(dunkerque, "paris", apples);
  const auto to_paris = economy.offer(dunkerque, "auchan.paris", apples);
  const auto source = economy.offer(calais, "lidl.lyon", economy.cargo("wood"));

  auto r = request("calais", "paris", {"apples"});
  r.distance = 300;
  auto p = plan(r);
  ASSERT_TRUE(p) << p.error();
  // Both dunkerque offers carry apples; the second replaces the first as donor because
  // "auchan.paris" has a city part.
  EXPECT_EQ(p->donor_offer, to_paris);
  EXPECT_EQ(p->target, "auchan.paris");  // the donor's own destination
  EXPECT_EQ(p->source_offer, source);
  ASSERT_TRUE(std::holds_alternative<DistanceKm>(p->distance));
  // No calais offer goes to paris yet, so the request's 300 km is used.
  EXPECT_EQ(std::get<DistanceKm>(p->distance).km, 300);

  // An offer from calais to paris becomes the route reference.
  const auto reference = economy.offer(calais, "carrefour.paris", economy.cargo("sand"));
  // The sand offer from calais to "carrefour.paris" now supplies the route. It is a cargo
  // candidate too, but the earlier wood offer stays the source.
  p = plan(r);
  ASSERT_TRUE(std::holds_alternative<DistanceCopy>(p->distance));
  EXPECT_EQ(std::get<DistanceCopy>(p->distance).reference, reference);
}

TEST_F(PlanTest, EmptySourceWithoutWantedCargoTakesTheDonorsCargo) {
  const auto calais = economy.company("tesco", "calais");
  const auto empty = economy.offer(calais, "x.y");
  const auto lyon = economy.company("lidl", "lyon");
  const auto wood = economy.offer(lyon, "tesco.calais", economy.cargo("wood"));
  put(wood + test_support::field::offer_time, std::uint32_t{5000});
  const auto other = economy.offer(lyon, "tesco.calais", economy.cargo("sand"));
  put(other + test_support::field::offer_time, std::uint32_t{0xffffffff});
  economy.company("carrefour", "paris");

  // With no cargo named, the first market cargo offer, wood, is the donor. Calais has only an
  // empty offer, which must take that cargo.
  const auto p = plan(request("calais", "paris"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->source_offer, empty);
  EXPECT_EQ(p->donor_offer, wood);
  EXPECT_TRUE(p->cargo_change);
  EXPECT_EQ(p->cargo, "wood");
  // 0xffffffff is skipped, so the time is wood's 5000.
  EXPECT_EQ(p->time, 5000u);
}

TEST_F(PlanTest, UnreadableCompaniesAndOffersAreSkipped) {
  // An unreadable company pointer, a company with an unreadable place, an unreadable offer
  // pointer, an offer of another class and an offer with an unreadable cargo are each left out of
  // the market.
  economy.add_company_pointer(economy.arena.unreadable());
  const auto no_place = economy.company("ghost", "calais");
  put(no_place + 0x10, economy.arena.unreadable());
  const auto calais = economy.company("tesco", "calais");
  economy.add_offer_pointer(calais, economy.arena.unreadable());
  const auto foreign = economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  put(foreign, economy.table(economy.addresses[AddressName::cargo_table]));
  const auto bad_cargo = economy.offer(calais, "lidl.lyon", economy.arena.unreadable());
  const auto good = economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  economy.company("carrefour", "paris");

  const auto p = plan(request("calais", "paris", {"apples"}));
  ASSERT_TRUE(p) << p.error();
  // Only the fully readable apples offer can be chosen as the source.
  EXPECT_NE(p->source_offer, foreign);
  EXPECT_NE(p->source_offer, bad_cargo);
  EXPECT_EQ(p->source_offer, good);
}

}  // namespace
}  // namespace korvalen::plugin::economy
