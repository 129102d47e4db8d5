// Tests of the diagnostic economy dump.
#include "economy/economy_dump.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "economy/testing/synthetic_economy.hpp"
#include "economy/testing/vm_process.hpp"

namespace korvalen::plugin::economy {
namespace {

using test_support::put;

TEST(EconomyDump, SummaryAndTheOffersOfOneCity) {
  test_support::SyntheticEconomy economy;
  test_support::VmProcess process;
  GameAccess game{process, &economy.addresses, nullptr};
  std::vector<std::string> lines;
  const LogSink log = [&](std::string_view line) { lines.emplace_back(line); };

  economy.add_company_pointer(economy.arena.unreadable());
  const auto calais = economy.company("tesco", "calais");
  economy.offer(calais, "x.y");  // empty: no line
  const auto apples = economy.offer(calais, "lidl.lyon", economy.cargo("apples"));
  put(apples + test_support::field::offer_prepared, std::uint64_t{1});
  const auto broken = economy.arena.unreadable();
  economy.add_offer_pointer(calais, broken);
  const auto lyon = economy.company("lidl", "lyon");
  economy.offer(lyon, "tesco.calais", economy.cargo("wood"));
  economy.company("aldi", "calais");  // no offers: nothing beyond the summary

  dump_economy(game, economy.base, "calais", log);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "économie : 3 entreprises (1 hors carte), 4 offres",
                       "tesco.calais : 10 × apples → lidl.lyon, urgence 2, remorque déjà préparée",
                       fmt::format("tesco.calais : offre illisible à {:#x}", broken),
                   }));

  lines.clear();
  dump_economy({process, nullptr, nullptr}, economy.base, "calais", log);
  put(economy.base + economy.addresses[AddressName::economy], std::uint64_t{0});
  dump_economy(game, economy.base, "calais", log);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "économie : version du jeu non prise en charge : mettez à jour Korvalen Varozur",
                "économie : pas de partie chargée"}));
}

}  // namespace
}  // namespace korvalen::plugin::economy
