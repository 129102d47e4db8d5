// Address checks, the signature search and the three resolution passes over synthetic images
// built in memory and read through the checked host process.
#include "profile/resolve.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "lib/process_posix.hpp"
#include "profile/pe_image.hpp"
#include "testing/synthetic_image.hpp"

namespace korvalen::plugin::profile {
namespace {

using test_support::GameImage;
using test_support::make_game_image;
using test_support::profile_for;
using ::testing::Contains;
using ::testing::HasSubstr;

class ResolveTest : public ::testing::Test {
 protected:
  ResolveTest() : game_(make_game_image(0x10000, 0x12345678)) {
    process_.main_base = game_.image.base();
    image_ = *read_executable_image(process_, game_.image.base());
  }
  GameImage game_;
  HostProcess process_;
  ExecutableImage image_;
};

TEST_F(ResolveTest, ReadsTheImageHeaders) {
  EXPECT_EQ(image_.time_stamp, 0x12345678u);
  EXPECT_EQ(image_.size, game_.layout.size);
  ASSERT_EQ(image_.sections.size(), 3u);
  EXPECT_TRUE(image_.sections[0].executable);
  EXPECT_FALSE(image_.sections[1].executable || image_.sections[1].writable);
  EXPECT_TRUE(image_.sections[2].writable);
}

TEST_F(ResolveTest, CheckAddressesAcceptsTheRealPositions) {
  EXPECT_EQ(check_addresses(process_, image_, game_.addresses, game_.take_start), std::nullopt);
}

TEST_F(ResolveTest, CheckAddressesNamesTheFirstWrongPosition) {
  const auto& l = game_.layout;
  struct Case {
    AddressName name;
    std::uint64_t offset;
    std::string text;
  };
  const std::vector<Case> cases = {
      {AddressName::economy, l.size + 8, "economy : hors de l'exécutable"},
      {AddressName::economy, l.rdata + 8,
       "economy : ne désigne pas ce qu'on attend à " + hex(l.rdata + 8)},
      {AddressName::offer_table, l.text + 0x100,
       "offer_table : ne désigne pas ce qu'on attend à " + hex(l.text + 0x100)},
      {AddressName::cargo_table, l.rdata + 0x3000,
       "cargo_table : ne désigne pas ce qu'on attend à " + hex(l.rdata + 0x3000)},
      {AddressName::take_callback, l.rdata + 0x2000,
       "take_callback : ne désigne pas ce qu'on attend à " + hex(l.rdata + 0x2000)},
      {AddressName::take_callback, l.data + 0x100,
       "take_callback : ne désigne pas ce qu'on attend à " + hex(l.data + 0x100)},
      {AddressName::finish, l.text + 0x2210,
       "finish : ne désigne pas ce qu'on attend à " + hex(l.text + 0x2210)},
      {AddressName::take, l.rdata, "take : ne désigne pas ce qu'on attend à " + hex(l.rdata)},
      {AddressName::take, l.text + 0x1001,
       "take : le début de la fonction n'est pas celui attendu"},
      {AddressName::take, l.text + l.text_size - 4,
       "take : le début de la fonction n'est pas celui attendu"},
  };
  for (const auto& c : cases) {
    Addresses a = game_.addresses;
    a[c.name] = c.offset;
    EXPECT_EQ(check_addresses(process_, image_, a, game_.take_start), c.text);
  }
  // Without expected bytes the take's first bytes are not compared.
  Addresses shifted = game_.addresses;
  shifted[AddressName::take] += 1;
  EXPECT_EQ(check_addresses(process_, image_, shifted, std::nullopt), std::nullopt);
  // A method slot that no longer points to the method.
  game_.image.put_pointer(game_.addresses[AddressName::place_table] + 0x1c0, l.text + 0x10);
  EXPECT_EQ(
      check_addresses(process_, image_, game_.addresses, game_.take_start),
      "release : ne désigne pas ce qu'on attend à " + hex(game_.addresses[AddressName::release]));
}

TEST_F(ResolveTest, FindSignatureRefindsEveryPosition) {
  auto found = find_signature(process_, image_, profile_for(game_));
  ASSERT_TRUE(found) << ::testing::PrintToString(found.error());
  EXPECT_EQ(*found, game_.addresses);
}

TEST_F(ResolveTest, FindSignatureFailuresAreAllReported) {
  Profile p = profile_for(game_);
  p.signatures.erase("economy");
  p.signatures["cargo_table"].pattern = "48 8d zz";
  p.signatures["take"].pattern = "de ad be ef";
  // Matched twice: a second copy of the offer reference elsewhere in the code.
  game_.image.plant(game_.layout.text + 0x8000, p.signatures["offer_table"].pattern,
                    game_.layout.rdata);
  // A reference instruction without an instruction-pointer operand.
  p.signatures["variant_table"] = {"reference", "90 90 cc cc"};
  game_.image.put(game_.layout.text + 0x9000, std::vector<std::uint8_t>{0x90, 0x90, 0xcc, 0xcc});
  *game_.image.at(game_.layout.text + 0x9004) = 0x00;
  auto found = find_signature(process_, image_, p);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), (std::vector<std::string>{
                               "economy : pas de signature",
                               "offer_table : signature ambiguë",
                               "cargo_table : signature illisible",
                               "variant_table : l'instruction trouvée ne désigne rien",
                               "take : signature absente",
                           }));
}

TEST_F(ResolveTest, FindSignatureWithoutPlaceTableLosesTheMethods) {
  Profile p = profile_for(game_);
  p.signatures["place_table"].pattern = "de ad be ef";
  auto found = find_signature(process_, image_, p);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(), Contains("place_table : signature absente"));
  EXPECT_THAT(found.error(), Contains("prepare : table de l'emplacement introuvable"));
  EXPECT_THAT(found.error(), Contains("release : table de l'emplacement introuvable"));
}

TEST(FindSignature, SearchesOnlyExecutableSectionsAndCountsAcrossThem) {
  using test_support::SectionSpec;
  test_support::SyntheticImage image(0x6000, 1,
                                     {{".text", 0x1000, 0x1000, true, false, 0x1000},
                                      {".text2", 0x2000, 0x1000, true, false, 0x1000},
                                      {".rdata", 0x3000, 0x1000, false, false, 0x1000},
                                      {".data", 0x4000, 0x1000, false, true, 0x1000}});
  HostProcess process;
  process.main_base = image.base();
  Profile p;
  p.signatures["economy"] = {"reference", "4c 8b 35 ? ? ? ? 49 8b f8"};
  p.signatures["take"] = {"debut", "11 22 33 44 55"};
  image.plant(0x3100, p.signatures["take"].pattern);  // read-only data only: not searched
  image.plant(0x1100, p.signatures["economy"].pattern, 0x4010);
  image.plant(0x2100, p.signatures["economy"].pattern, 0x4010);
  auto exe = *read_executable_image(process, image.base());
  auto found = find_signature(process, exe, p);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(), Contains("economy : signature ambiguë"));
  EXPECT_THAT(found.error(), Contains("take : signature absente"));
  // A match that straddles the end of a section is not a match.
  image.plant(0x2100, "00 00 00 00 00 00 00 00 00 00");
  image.plant(0x2ffd, p.signatures["take"].pattern);
  found = find_signature(process, exe, p);
  EXPECT_THAT(found.error(), Contains("take : signature absente"));
  EXPECT_THAT(found.error(), ::testing::Not(Contains(HasSubstr("economy :"))));
}

TEST_F(ResolveTest, RecognisedCheckedAndRefound) {
  Profile exact = profile_for(game_, "exact");
  auto r = resolve_profile(process_, image_, {exact});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->outcome, Outcome::Recognised);
  EXPECT_EQ(r->profile, exact);

  // Same positions but another identity: checked, and rebuilt with the running identity.
  Profile other = exact;
  other.exe.reset();
  other.version = "autre";
  other.take_debut = "48 8b c4";  // not 16 bytes: no byte comparison
  other.adresses["economy"] = "  " + other.adresses["economy"] + " ";
  r = resolve_profile(process_, image_, {other});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->outcome, Outcome::Checked);
  EXPECT_EQ(r->profile.version, "autre");
  EXPECT_EQ(r->profile.exe, (Exe{0x12345678, game_.layout.size}));
  EXPECT_EQ(r->profile.adresses, exact.adresses);
  EXPECT_EQ(r->profile.take_debut, exact.take_debut);

  // Wrong positions, right signatures: re-found.
  Profile wrong = exact;
  wrong.version = "1.0";
  wrong.adresses["economy"] = "0X40";
  r = resolve_profile(process_, image_, {wrong});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->outcome, Outcome::Refound);
  EXPECT_EQ(r->profile.version, "retrouvée depuis 1.0");
  EXPECT_EQ(r->profile.adresses, exact.adresses);
  EXPECT_EQ(r->profile.signatures, exact.signatures);
}

TEST_F(ResolveTest, PassesRunInCandidateOrder) {
  Profile first = profile_for(game_, "premier");
  Profile second = profile_for(game_, "second");
  first.exe.reset();  // only checkable, while the second is recognised: pass 1 wins
  auto r = resolve_profile(process_, image_, {first, second});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->profile.version, "second");
}

TEST_F(ResolveTest, FailureTexts) {
  const std::string head = "version du jeu non prise en charge (exécutable du 0x12345678, " +
                           std::to_string(game_.layout.size) + " octets) : ";
  EXPECT_EQ(resolve_profile(process_, image_, {}).error(), head + "aucun profil pour ce jeu");
  Profile bare = profile_for(game_, "nu");
  bare.adresses["take"] = "0x1";
  bare.signatures.clear();
  EXPECT_EQ(
      resolve_profile(process_, image_, {bare}).error(),
      head + "aucun profil connu n'a de signatures pour retrouver les adresses (probe --signer)");
  Profile a = profile_for(game_, "a");
  a.adresses["take"] = "0x1";
  a.signatures.erase("economy");
  Profile b = a;
  b.version = "b";
  b.signatures = profile_for(game_).signatures;
  b.signatures["take"].pattern = "de ad be ef";
  EXPECT_EQ(resolve_profile(process_, image_, {a, bare, b}).error(),
            head + "depuis a : economy : pas de signature ; depuis b : take : signature absente");
}

TEST_F(ResolveTest, RefoundPositionsMustStillPassTheChecks) {
  Profile p = profile_for(game_, "c");
  p.adresses["take"] = "0x1";
  // The economy reference now designates read-only data.
  p.signatures["economy"].pattern = "4c 8b 35 ? ? ? ? 49 8b f8";
  auto at = game_.layout.text + 0x3000;  // the first planted reference is economy's
  game_.image.plant(at, p.signatures["economy"].pattern, game_.layout.rdata + 0x10);
  auto r = resolve_profile(process_, image_, {p});
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("depuis c : economy : ne désigne pas ce qu'on attend à " +
                                   hex(game_.layout.rdata + 0x10)));
}

}  // namespace
}  // namespace korvalen::plugin::profile
