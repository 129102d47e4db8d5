// scs_telemetry_init and the event callback driven as the game drives them, over the host
// process with a synthetic game image, a manual clock and a real Documents folder.
#include "lib/entry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/files.hpp"
#include "lib/process_posix.hpp"
#include "testing/synthetic_image.hpp"
#include "testing/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::plugin {
namespace {

using test_support::read_file;
using test_support::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

std::vector<std::string> lines;
std::vector<sdk::EventId> registered;
sdk::EventId refused_event = 0;

void record_line(std::int32_t type, const char* text) {
  EXPECT_EQ(type, 0);
  lines.emplace_back(text);
}

sdk::Result record_registration(sdk::EventId event, sdk::EventCallback callback, void* context) {
  EXPECT_NE(callback, nullptr);
  EXPECT_EQ(context, nullptr);
  registered.push_back(event);
  return event == refused_event ? -1 : sdk::kResultOk;
}

class EntryTest : public ::testing::Test {
 protected:
  EntryTest() : game_(test_support::make_game_image(0x10000, 0x0badf00d)), state_(process_) {
    lines.clear();
    registered.clear();
    refused_event = 0;
    process_.main_base = game_.image.base();
    process_.documents = dir_.path();
    process_.now = std::chrono::steady_clock::time_point(100s);
    attach_plugin_state(&state_);
  }
  ~EntryTest() override { attach_plugin_state(nullptr); }

  sdk::Result init(const char* game_id) {
    sdk::InitRecord record{"Game", game_id, 0, &record_line, &record_registration};
    return telemetry_init(state_, &record);
  }
  std::filesystem::path ets2() const { return dir_.path() / "Euro Truck Simulator 2"; }
  void request(const std::string& id) {
    write_file(ets2() / "korvalen-mission.txt", id + " calais lyon - - - - -\n");
  }
  bool request_waiting() const { return std::filesystem::exists(ets2() / "korvalen-mission.txt"); }

  korvalen::test_support::TempDir dir_;
  test_support::GameImage game_;
  HostProcess process_;
  PluginState state_;
};

TEST_F(EntryTest, NullRecordDoesNothing) {
  EXPECT_EQ(telemetry_init(state_, nullptr), 0);
  EXPECT_THAT(lines, IsEmpty());
  EXPECT_THAT(registered, IsEmpty());
}

TEST_F(EntryTest, Ets2InitIdentifiesProbesSetsUpAndRegisters) {
  game_.image.plant(game_.layout.text + 0x7000,
                    "48 8b 05 10 00 00 00 48 8b 4b 08 48 8b 80 00 01 00 00 48 8b b9");
  EXPECT_EQ(init("eut2"), 0);
  EXPECT_EQ(state_.game_code, "ETS2");
  EXPECT_EQ(state_.game_folder, ets2());
  EXPECT_THAT(registered, ElementsAre(2u, 3u, 4u));
  std::uint64_t h = game_.layout.text + 0x7000;
  EXPECT_THAT(lines, ElementsAre("[korvalen] code du jeu : 0 Mo",
                                 "[korvalen] base_ctrl : signature à +" + hex(h) +
                                     ", pointeur à +" + hex(h + 7 + 0x10),
                                 "[korvalen] profil ETS2 retrouvée depuis 1.61.1.1 (adresses "
                                 "retrouvées par signatures)",
                                 HasSubstr("[korvalen] profil retrouvé enregistré dans ")));
  ASSERT_TRUE(state_.addresses);
  EXPECT_EQ(state_.addresses->addresses, game_.addresses);
  EXPECT_TRUE(state_.profile_set_up_started);
}

TEST_F(EntryTest, AtsAndUnknownIdentifiers) {
  EXPECT_EQ(identify_game("ats")->code, "ATS");
  EXPECT_EQ(identify_game("ats")->folder_name, "American Truck Simulator");
  for (const char* id : {"EUT2", "eut2 ", "", "x"}) EXPECT_FALSE(identify_game(id)) << id;
  EXPECT_FALSE(identify_game(nullptr));

  init("EUT2");
  EXPECT_EQ(state_.game_code, "");
  EXPECT_FALSE(state_.game_folder);
  EXPECT_THAT(lines, Contains("[korvalen] base_ctrl : signature absente (autre version du jeu ?)"));
  EXPECT_THAT(lines, Contains(HasSubstr("aucun profil pour ce jeu : aucune mission")));
  EXPECT_EQ(lines.back(),
            "[korvalen] dossier du jeu introuvable : les demandes du client ne seront pas lues");
}

TEST_F(EntryTest, NoDocumentsFolderNoExecutableAndAmbiguousProbe) {
  process_.documents.reset();
  process_.main_base.reset();
  init("ats");
  EXPECT_EQ(state_.game_code, "ATS");
  EXPECT_THAT(lines, ElementsAre("[korvalen] code du jeu introuvable",
                                 "[korvalen] dossier du jeu introuvable : les demandes du client "
                                 "ne seront pas lues"));
}

TEST_F(EntryTest, AmbiguousProbeAndRefusedRegistrations) {
  const char* pattern = "48 8b 05 10 00 00 00 48 8b 4b 08 48 8b 80 00 01 00 00 48 8b b9";
  game_.image.plant(game_.layout.text + 0x7000, pattern);
  game_.image.plant(game_.layout.text + 0x7100, pattern);
  refused_event = 3;
  init("ats");
  EXPECT_THAT(lines, Contains("[korvalen] base_ctrl : signature ambiguë, 2 occurrences"));
  EXPECT_EQ(lines.back(), "[korvalen] inscription à l'événement 3 refusée");

  lines.clear();
  sdk::InitRecord record{"Game", "ats", 0, &record_line, nullptr};
  PluginState fresh(process_);
  telemetry_init(fresh, &record);
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre("[korvalen] inscription à l'événement 2 refusée",
                          "[korvalen] inscription à l'événement 3 refusée",
                          "[korvalen] inscription à l'événement 4 refusée"));
}

TEST_F(EntryTest, LogLineDropsTextsWithNul) {
  init("x");
  lines.clear();
  log_line(state_, std::string_view("a\0b", 3));
  log_line(state_, "texte");
  EXPECT_THAT(lines, ElementsAre("[korvalen] texte"));
  PluginState silent(process_);
  log_line(silent, "rien");  // no log function: nothing, no crash
}

// A system's text in the ANSI code page ("Accès refusé" in Windows-1252) or bytes quoted from a
// file: the game's log gets valid UTF-8.
TEST_F(EntryTest, LogLinesAreValidUtf8) {
  init("x");
  lines.clear();
  log_line(state_, "Acc\xE8s refus\xE9 : Br\xC3");
  EXPECT_THAT(lines, ElementsAre("[korvalen] Acc\uFFFDs refus\uFFFD : Br\uFFFD"));
}

TEST_F(EntryTest, TruckersmpGuardBlocksUntilTheSettingsAllow) {
  process_.modules.insert("core_atsmp.dll");
  init("eut2");
  const std::string notice =
      "[korvalen] TruckersMP détecté : protection active, le plugin ne touche pas au jeu";
  EXPECT_THAT(lines, ElementsAre(notice));
  EXPECT_FALSE(state_.addresses);

  request("m-1");
  lines.clear();
  event_callback(sdk::kEventPaused, nullptr, nullptr);
  EXPECT_THAT(lines, ElementsAre("[korvalen] mission m-1 refusée : TruckersMP est lancé"));
  EXPECT_EQ(read_file(ets2() / "korvalen-mission-result.txt"),
            "m-1 refused TruckersMP est lancé et la protection TruckersMP est active : le plugin "
            "ne touche pas au jeu en multijoueur\n");
  EXPECT_FALSE(request_waiting());

  write_file(ets2() / "korvalen-reglages.txt", "truckersmp autoriser\n");
  lines.clear();
  request("m-2");
  event_callback(sdk::kEventStarted, nullptr, nullptr);
  // Then the game work: the start's economy dump and the request, both meeting no loaded game.
  EXPECT_THAT(lines, ElementsAre(HasSubstr("(adresses retrouvées par signatures)"),
                                 HasSubstr("profil retrouvé enregistré"),
                                 "[korvalen] économie : pas de partie chargée",
                                 "[korvalen] mission refusée : pas de partie chargée"));
  EXPECT_TRUE(state_.addresses);
  EXPECT_FALSE(request_waiting());

  lines.clear();
  event_callback(sdk::kEventStarted, nullptr, nullptr);
  // The set-up ran once: only the dump of the second start.
  EXPECT_THAT(lines, ElementsAre("[korvalen] économie : pas de partie chargée"));
}

TEST_F(EntryTest, TruckersmpWithoutGameFolderLogsTheNoticeOnce) {
  process_.modules.insert("CORE_ETS2MP.DLL");
  init("unknown");
  lines.clear();
  event_callback(sdk::kEventPaused, nullptr, nullptr);
  event_callback(sdk::kEventStarted, nullptr, nullptr);
  EXPECT_THAT(lines, IsEmpty());  // the notice was given at init
  PluginState fresh(process_);
  attach_plugin_state(&fresh);
  fresh.log = &record_line;
  event_callback(sdk::kEventPaused, nullptr, nullptr);
  event_callback(sdk::kEventPaused, nullptr, nullptr);
  EXPECT_THAT(lines, ElementsAre(HasSubstr("TruckersMP détecté")));
  attach_plugin_state(&state_);
}

// A process whose module lookup throws, as the standard library does on names it cannot convert.
class ThrowingProcess : public HostProcess {
 public:
  bool throws = false;
  bool module_loaded(std::string_view file_name) override {
    if (throws) throw std::filesystem::filesystem_error("nom illisible", std::error_code());
    return HostProcess::module_loaded(file_name);
  }
};

// Whatever goes wrong inside, nothing thrown leaves init or the event callback into the game.
TEST_F(EntryTest, NothingThrownInsideLeavesIntoTheGame) {
  ThrowingProcess throwing;
  throwing.main_base = process_.main_base;
  throwing.documents = process_.documents;
  throwing.throws = true;
  PluginState state(throwing);
  attach_plugin_state(&state);
  sdk::InitRecord record{"Game", "eut2", 0, &record_line, &record_registration};
  EXPECT_EQ(telemetry_init(state, &record), sdk::kResultOk);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[korvalen] erreur interne pendant l'initialisation : "));
  EXPECT_THAT(lines[0], HasSubstr("nom illisible"));

  lines.clear();
  event_callback(sdk::kEventPaused, nullptr, nullptr);
  EXPECT_THAT(lines,
              ElementsAre(HasSubstr("[korvalen] erreur interne pendant un événement du jeu : ")));
  attach_plugin_state(&state_);
}

TEST_F(EntryTest, FrameEndsAreHandledAtMostEveryHalfSecond) {
  process_.modules.insert("core_ets2mp.dll");  // a handled event answers the waiting request
  init("eut2");
  request("a");
  event_callback(sdk::kEventFrameEnd, nullptr, nullptr);
  EXPECT_FALSE(request_waiting());

  request("b");
  process_.now += 300ms;
  event_callback(sdk::kEventFrameEnd, nullptr, nullptr);
  EXPECT_TRUE(request_waiting());  // throttled
  event_callback(sdk::kEventPaused, nullptr, nullptr);
  EXPECT_FALSE(request_waiting());  // paused events are never throttled

  request("c");
  process_.now += 199ms;
  event_callback(sdk::kEventFrameEnd, nullptr, nullptr);
  EXPECT_TRUE(request_waiting());  // 499 ms since the last handled frame end
  process_.now += 1ms;
  event_callback(sdk::kEventFrameEnd, nullptr, nullptr);
  EXPECT_FALSE(request_waiting());
}

}  // namespace
}  // namespace korvalen::plugin
