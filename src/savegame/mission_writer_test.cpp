#include "savegame/mission_writer.hpp"

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/path_text.hpp"
#if defined(_WIN32)
#include "platform/win32/files.hpp"
#endif
#include "tests/support/temp_dir.hpp"

namespace korvalen::savegame {
namespace {

namespace fs = std::filesystem;

struct OfferSpec {
  std::string name, cargo, target;
  std::string distance = "100";
  bool fill_ratio = true;
};

std::string offer_unit(const OfferSpec& o) {
  std::string u = "job_offer_data : " + o.name + " {\n target: " + o.target +
                  "\n expiration_time: 1\n"
                  " urgency: 2\n shortest_distance_km: " +
                  o.distance +
                  "\n ferry_time: 5\n"
                  " ferry_price: 6\n cargo: " +
                  o.cargo + "\n company_truck: truck." + o.name + "\n trailer_variant: tv." +
                  o.name + "\n trailer_definition: td." + o.name + "\n units_count: 7\n";
  if (o.fill_ratio) u += " fill_ratio: 1\n";
  return u + "}\n";
}

struct SaveBuilder {
  std::string economy = "economy : _nameless.e {\n game_time: 50000\n}\n";
  std::vector<std::pair<std::string, std::vector<std::string>>> companies;
  std::vector<OfferSpec> offers;
  std::string text() const {
    std::string s = "SiiNunit\n{\n" + economy;
    for (const auto& [name, listed] : companies) {
      s += "company : company.volatile." + name +
           " {\n job_offer: " + std::to_string(listed.size()) + "\n";
      for (std::size_t i = 0; i < listed.size(); ++i)
        s += " job_offer[" + std::to_string(i) + "]: " + listed[i] + "\n";
      s += "}\n";
    }
    for (const auto& o : offers) s += offer_unit(o);
    return s + "}\n";
  }
};

// A departure city with two companies, an arrival city with two; offers across the save.
SaveBuilder base_save() {
  SaveBuilder b;
  b.companies = {{"tradeaux.paris", {"_n.p1", "_n.p2"}},
                 {"posped.paris", {"_n.p3"}},
                 {"wilnet.lyon", {"_n.l1"}},
                 {"itcc.lyon", {}}};
  b.offers = {{"_n.p1", "cargo.apples", "\"wilnet.berlin\"", "300"},
              {"_n.p2", "cargo.beef", "\"itcc.lyon\"", "466"},
              {"_n.p3", "null", "\"\""},
              {"_n.l1", "cargo.beef", "\"wilnet.lyon\""},
              // Two offers carry milk: the donor is the first in name order, not in file order.
              {"_n.m0", "cargo.milk", "\"itcc.berlin\""},
              {"_n.a0", "cargo.milk", "\"itcc.lyon\""}};
  return b;
}

Mission mission(std::vector<std::string> cargos = {}) {
  Mission m;
  m.id = "m1";
  m.title = "t";
  m.from_city = "Paris";
  m.to_city = "lyon";
  m.cargos = std::move(cargos);
  return m;
}

struct Placed {
  std::expected<PlacedOffer, SaveError> result;
  SaveIndex index;
};

Placed place(const SaveBuilder& save, const Mission& m) {
  auto index = index_save_text(save.text());
  EXPECT_TRUE(index.has_value());
  auto result = place_mission_in_index(*index, m);
  return {std::move(result), std::move(*index)};
}

std::string message_of(const SaveError& e) {
  return std::get<Unusable>(e).message;
}

// The names in a save folder, to see that no temporary file stays behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// A game's Documents folder with one save of `text`, and what a crash or a full disk during
// earlier placings left beside it.
struct SaveFolder {
  test_support::TempDir docs;
  fs::path folder = docs.path() / "profiles" / "4A6F" / "save" / "quicksave";
  fs::path game = folder / "game.sii";
  explicit SaveFolder(const std::string& text) {
    fs::create_directories(folder);
    EXPECT_TRUE(platform::write_file(game, text).has_value());
    EXPECT_TRUE(platform::write_file(folder / "info.sii", "name: \"Ma partie\"\n").has_value());
    for (const char* leftover : {"game.sii.korvalen.tmp", "game.sii.korvalen.bak.tmp"})
      EXPECT_TRUE(platform::write_file(folder / leftover, std::string(4096, 'x')).has_value());
  }
};

TEST(MissionWriter, SourceAndDonorChoice) {
  struct Case {
    const char* what;
    std::vector<std::string> cargos;
    const char* source_offer;
    const char* cargo;
    const char* target;
    const char* copied_truck;  // company_truck of the source after placing
  } cases[] = {
      {"no cargos: first usable candidate keeps its cargo",
       {},
       "_n.p1",
       "apples",
       "wilnet.lyon",
       "truck._n.p1"},
      {"a later candidate carries the wanted cargo",
       {"Beef"},
       "_n.p2",
       "beef",
       "wilnet.lyon",
       "truck._n.p2"},
      {"no candidate carries it: donor by name order",
       {"milk"},
       "_n.p1",
       "milk",
       "itcc.lyon",
       "truck._n.a0"},
  };
  for (const auto& c : cases) {
    auto placed = place(base_save(), mission(c.cargos));
    ASSERT_TRUE(placed.result.has_value()) << c.what << ": " << message_of(placed.result.error());
    EXPECT_EQ(placed.result->source, "tradeaux.paris") << c.what;
    EXPECT_EQ(placed.result->cargo, c.cargo) << c.what;
    EXPECT_EQ(placed.result->target, c.target) << c.what;
    EXPECT_EQ(unit_field(placed.index, c.source_offer, "target"),
              "\"" + std::string(c.target) + "\"");
    EXPECT_EQ(unit_field(placed.index, c.source_offer, "company_truck"), c.copied_truck) << c.what;
    EXPECT_EQ(unit_field(placed.index, c.source_offer, "urgency"), "0");
    EXPECT_EQ(unit_field(placed.index, c.source_offer, "ferry_time"), "0");
    EXPECT_EQ(unit_field(placed.index, c.source_offer, "ferry_price"), "0");
    EXPECT_EQ(unit_field(placed.index, c.source_offer, "expiration_time"), "60080");
    // The distance comes from the first candidate going to the arrival city (p2 goes to Lyon).
    EXPECT_EQ(placed.result->distance_km, 466u) << c.what;
    EXPECT_EQ(unit_field(placed.index, c.source_offer, "shortest_distance_km"), "466");
  }
}

TEST(MissionWriter, Refusals) {
  auto m = mission({"beef"});
  struct Case {
    const char* what;
    std::function<void(SaveBuilder&, Mission&)> change;
    const char* message;
  } cases[] = {
      {"no departure", [](SaveBuilder&, Mission& m) { m.from_city.reset(); },
       "Cette mission n'a pas de ville de départ : impossible de la placer en jeu."},
      {"no arrival", [](SaveBuilder&, Mission& m) { m.to_city.reset(); },
       "Cette mission n'a pas de ville d'arrivée : impossible de la placer en jeu."},
      {"no company", [](SaveBuilder& b, Mission&) { b.companies.clear(); },
       "Aucune entreprise dans cette sauvegarde : format inattendu."},
      {"unknown city, raw text", [](SaveBuilder&, Mission& m) { m.from_city = "Calais"; },
       "Calais n'existe pas dans cette sauvegarde (DLC absent ?)."},
      {"unknown city, label",
       [](SaveBuilder&, Mission& m) {
         m.from_city = "calais";
         m.from_city_label = "Calais (FR)";
       },
       "Calais (FR) n'existe pas dans cette sauvegarde (DLC absent ?)."},
      {"company without offers", [](SaveBuilder&, Mission& m) { m.from_company = "nope"; },
       "Aucune entreprise de Paris ne propose d'offre dans cette sauvegarde."},
      {"arrival company absent", [](SaveBuilder&, Mission& m) { m.to_company = "posped"; },
       "lyon n'existe pas dans cette sauvegarde (DLC absent ?)."},
      {"cargo nowhere, label",
       [](SaveBuilder&, Mission& m) {
         m.cargos = {"gold"};
         m.cargo_label = "Or";
       },
       "« Or » n'est sur le marché du fret nulle part dans cette sauvegarde. Dormez en jeu pour "
       "renouveler les offres, ou choisissez une autre cargaison."},
      {"cargo nowhere, no label", [](SaveBuilder&, Mission& m) { m.cargos = {"gold"}; },
       "Aucune offre utilisable dans cette sauvegarde."},
      {"donor lacks fill_ratio",
       [](SaveBuilder& b, Mission& m) {
         m.cargos = {"milk"};
         b.offers.back().fill_ratio = false;
       },
       "Format de sauvegarde inattendu : champ « fill_ratio » absent."},
  };
  for (const auto& c : cases) {
    SaveBuilder b = base_save();
    Mission mm = m;
    c.change(b, mm);
    auto placed = place(b, mm);
    ASSERT_FALSE(placed.result.has_value()) << c.what;
    EXPECT_EQ(message_of(placed.result.error()), c.message) << c.what;
  }
}

TEST(MissionWriter, UnknownGameTimeAndDistanceKeepOldValues) {
  SaveBuilder b = base_save();
  b.economy = "economy : _nameless.e {\n game_time: soon\n}\n";
  b.offers[1].target = "\"itcc.marseille\"";  // no candidate goes to the arrival city
  auto placed = place(b, mission());
  ASSERT_TRUE(placed.result.has_value());
  EXPECT_EQ(placed.result->distance_km, std::nullopt);
  EXPECT_EQ(unit_field(placed.index, "_n.p1", "shortest_distance_km"), "300");
  EXPECT_EQ(unit_field(placed.index, "_n.p1", "expiration_time"), "1");
  EXPECT_EQ(unit_field(placed.index, "_n.p1", "urgency"), "0");
  auto with_mission_distance = mission();
  with_mission_distance.distance_km = 512;
  EXPECT_EQ(place(b, with_mission_distance).result->distance_km, 512u);
}

// The expiry is the game time plus a week of game minutes, written out in full even where the
// sum no longer fits in 64 bits.
TEST(MissionWriter, ExpiryIsTheExactSum) {
  struct Case {
    const char* game_time;
    const char* expiration;
  } cases[] = {
      {"0", "10080"},
      {"18446744073709541535", "18446744073709551615"},  // 2^64 - 10081: the largest that fits
      {"18446744073709541536", "18446744073709551616"},  // 2^64 - 10080: the first that wraps
      {"18446744073709541537", "18446744073709551617"},
      {"18446744073709551614", "18446744073709561694"},
      {"18446744073709551615", "18446744073709561695"},  // 2^64 - 1
  };
  for (const auto& c : cases) {
    SaveBuilder b = base_save();
    b.economy = std::string("economy : _nameless.e {\n game_time: ") + c.game_time + "\n}\n";
    auto placed = place(b, mission());
    ASSERT_TRUE(placed.result.has_value()) << c.game_time;
    EXPECT_EQ(unit_field(placed.index, "_n.p1", "expiration_time"), c.expiration) << c.game_time;
  }
}

TEST(MissionWriter, WritesSaveWithBackupAndKeepsLineEnds) {
  std::string text = base_save().text();
  std::string crlf;
  for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  SaveFolder save(crlf);
  const auto& docs = save.docs;
  const auto& folder = save.folder;
  ASSERT_TRUE(
      platform::write_file(folder / "info.sii", "SiiNunit\r\n{\r\n name: \"Ma partie\"\r\n}\r\n")
          .has_value());

  auto first = write_mission_to_save(docs.path(), mission({"beef"}));
  ASSERT_TRUE(first.has_value()) << message_of(first.error());
  EXPECT_EQ(first->mode, DispatchMode::Save);
  EXPECT_EQ(first->offer->save_name, "Ma partie");
  // The temporary files of the write, and those that earlier ones left, are gone.
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"game.sii", "game.sii.korvalen.bak", "info.sii"}));
  EXPECT_EQ(platform::read_file(folder / "game.sii.korvalen.bak").value(), crlf);
  std::string after = platform::read_file(folder / "game.sii").value();
  // Only the rewritten lines differ, and they keep their CRLF.
  EXPECT_NE(after.find(" target: \"wilnet.lyon\"\r\n"), std::string::npos);
  EXPECT_NE(after.find(" urgency: 0\r\n"), std::string::npos);
  std::size_t lf = 0, crlf_count = 0;
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i] == '\n') ++lf, crlf_count += i > 0 && after[i - 1] == '\r';
  EXPECT_EQ(lf, crlf_count);

  auto second = write_mission_to_save(docs.path(), mission({"apples"}));
  ASSERT_TRUE(second.has_value()) << message_of(second.error());
  EXPECT_EQ(platform::read_file(folder / "game.sii.korvalen.bak").value(), after)
      << "the second backup holds the first placing";

  // A refusal writes nothing at all.
  std::string before = platform::read_file(folder / "game.sii").value();
  auto refused = write_mission_to_save(docs.path(), mission({"gold"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(platform::read_file(folder / "game.sii").value(), before);
  EXPECT_EQ(platform::read_file(folder / "game.sii.korvalen.bak").value(), after);
}

// The game saved between the read and the write: its save is left as it wrote it, and the
// refusal says why.
TEST(MissionWriter, ASaveChangedSinceItWasReadIsLeftToTheGame) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&, std::string&)> game_saves;
  } cases[] = {
      {"the same size, another write time",
       [](const fs::path& game, std::string& text) {
         text.back() = ' ';
         ASSERT_TRUE(platform::write_file(game, text).has_value());
         fs::last_write_time(game, fs::file_time_type::clock::now() + std::chrono::hours(1));
       }},
      {"another size",
       [](const fs::path& game, std::string& text) {
         text += "\n";
         ASSERT_TRUE(platform::write_file(game, text).has_value());
       }},
      // As a clock of whole seconds would leave it: written anew, moved over the save.
      {"the same size and write time",
       [](const fs::path& game, std::string& text) {
         const auto written_at = fs::last_write_time(game);
         text.back() = ' ';
         auto next = game;
         next += ".game-tmp";
         ASSERT_TRUE(platform::write_file(next, text).has_value());
         ASSERT_TRUE(platform::replace_file(next, game).has_value());
         fs::last_write_time(game, written_at);
       }},
  };
  for (const auto& c : cases) {
    std::string text = base_save().text();
    SaveFolder save(text);
    auto index = read_save(save.game);
    ASSERT_TRUE(index.has_value());
    ASSERT_TRUE(place_mission_in_index(*index, mission({"beef"})).has_value());
    c.game_saves(save.game, text);

    auto written = write_placed_save(save.game, index->lines, *index->read_stamp);
    ASSERT_FALSE(written.has_value()) << c.what;
    EXPECT_EQ(message_of(written.error()),
              fmt::format("La sauvegarde {} a changé depuis sa lecture (le jeu l'a sans doute "
                          "réécrite) : elle est laissée telle quelle. Envoyez la mission à "
                          "nouveau.",
                          platform::utf8_of(save.game)))
        << c.what;
    EXPECT_EQ(platform::read_file(save.game).value(), text) << c.what;
    EXPECT_EQ(names_in(save.folder), (std::set<std::string>{"game.sii", "info.sii"})) << c.what;
  }
}

#if defined(_WIN32)
// The game holds its save open while it writes it, which refuses the move of the placing until
// it closes the file: the writer's tries meanwhile must not put the placing, made from the old
// save, over the game's new one.
TEST(MissionWriter, ASaveTheGameWritesWhileTheMoveIsRefusedStaysTheGames) {
  std::string text = base_save().text();
  SaveFolder save(text);
  auto index = read_save(save.game);
  ASSERT_TRUE(index.has_value());
  ASSERT_TRUE(place_mission_in_index(*index, mission({"beef"})).has_value());
  const std::string games_save = text + "economy : _nameless.later {\n}\n";
  // Opened as a program of the C runtime opens a file: shared for reading and writing, not for
  // a move over it.
  std::fstream game(save.game, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(game.is_open());
  int refusals = 0;
  platform::win32::watch_replace_refusals([&](const fs::path& target) {
    if (target != save.game || ++refusals > 1) return;
    game.seekp(0);
    game.write(games_save.data(), static_cast<std::streamsize>(games_save.size()));
    game.close();
  });
  auto written = write_placed_save(save.game, index->lines, *index->read_stamp);
  platform::win32::watch_replace_refusals({});
  game.close();
  EXPECT_GE(refusals, 1);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(message_of(written.error()).starts_with("La sauvegarde "))
      << message_of(written.error());
  EXPECT_NE(message_of(written.error()).find("a changé depuis sa lecture"), std::string::npos);
  EXPECT_EQ(platform::read_file(save.game).value(), games_save);
  EXPECT_EQ(names_in(save.folder),
            (std::set<std::string>{"game.sii", "game.sii.korvalen.bak", "info.sii"}));
}
#else
// A save linked into the game's folder from elsewhere, only its player may read: the placing
// lands in the file the link leads to, the link stays, and neither the save nor its backup
// becomes readable by others.
TEST(MissionWriter, ALinkedPrivateSaveStaysLinkedAndPrivate) {
  const std::string text = base_save().text();
  SaveFolder save(text);
  const fs::path kept = save.docs.path() / "kept" / "game.sii";
  fs::create_directories(kept.parent_path());
  fs::rename(save.game, kept);
  fs::create_symlink(kept, save.game);
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(kept, owner_only);

  auto placed = write_mission_to_save(save.docs.path(), mission({"beef"}));
  ASSERT_TRUE(placed.has_value()) << message_of(placed.error());
  EXPECT_TRUE(fs::is_symlink(save.game));
  EXPECT_EQ(fs::read_symlink(save.game), kept);
  auto index = read_save(kept);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(unit_field(*index, "_n.p2", "urgency"), "0");
  EXPECT_EQ(fs::status(kept).permissions(), owner_only);
  EXPECT_EQ(platform::read_file(save.folder / "game.sii.korvalen.bak").value(), text);
  EXPECT_EQ(fs::status(save.folder / "game.sii.korvalen.bak").permissions(), owner_only);
  EXPECT_EQ(names_in(kept.parent_path()), std::set<std::string>{"game.sii"});
}
#endif

// A new save that cannot be written whole (here its temporary file cannot even be made, as on
// a full disk) leaves the save as it was, not cut short.
TEST(MissionWriter, AFailedWriteLeavesTheSaveWhole) {
  const std::string text = base_save().text();
  SaveFolder save(text);
  fs::remove(save.folder / "game.sii.korvalen.tmp");
  fs::create_directory(save.folder / "game.sii.korvalen.tmp");
  ASSERT_TRUE(platform::write_file(save.folder / "game.sii.korvalen.tmp/held", "").has_value());
  auto placed = write_mission_to_save(save.docs.path(), mission({"beef"}));
  ASSERT_FALSE(placed.has_value());
  EXPECT_TRUE(
      message_of(placed.error())
          .starts_with(fmt::format("Écriture de {} impossible : ", platform::utf8_of(save.game))))
      << message_of(placed.error());
  EXPECT_EQ(platform::read_file(save.game).value(), text);
}

// Placings that run at once each land in the save: the second places into the first's result
// instead of being refused or overwriting it.
TEST(MissionWriter, PlacingsAtOnceAreBothKept) {
  Mission to_lyon = mission({"beef"});
  Mission to_paris = mission();
  to_paris.from_city = "lyon";
  to_paris.to_city = "paris";
  for (int round = 0; round < 10; ++round) {
    SaveFolder save(base_save().text());
    std::expected<DispatchResult, SaveError> a = std::unexpected(NoSave{}), b = a;
    {
      std::jthread first([&] { a = write_mission_to_save(save.docs.path(), to_lyon); });
      std::jthread second([&] { b = write_mission_to_save(save.docs.path(), to_paris); });
    }
    ASSERT_TRUE(a.has_value()) << message_of(a.error());
    ASSERT_TRUE(b.has_value()) << message_of(b.error());
    auto after = read_save(save.game);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(unit_field(*after, "_n.p2", "urgency"), "0");  // the mission from Paris
    EXPECT_EQ(unit_field(*after, "_n.l1", "urgency"), "0");  // the mission from Lyon
    EXPECT_EQ(names_in(save.folder),
              (std::set<std::string>{"game.sii", "game.sii.korvalen.bak", "info.sii"}));
  }
}

}  // namespace
}  // namespace korvalen::savegame
