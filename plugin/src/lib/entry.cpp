// scs_telemetry_init and the event callback: game identification, the TruckersMP guard, the
// base_ctrl probe, the profile set-up, the frame throttle and the hand-over to the game work.
#include "lib/entry.hpp"

#include <atomic>
#include <cstring>
#include <string>

#include "lib/files.hpp"
#include "lib/game_work.hpp"
#include "lib/request_files.hpp"
#include "profile/byte_pattern.hpp"
#include "profile/pe_image.hpp"
#include "profile/signature_search.hpp"

namespace korvalen::plugin {
namespace {

std::atomic<PluginState*> attached{nullptr};

constexpr std::string_view kNotice =
    "TruckersMP détecté : protection active, le plugin ne touche pas au jeu";
constexpr std::string_view kTruckersmpRefusal =
    "TruckersMP est lancé et la protection TruckersMP est active : le plugin ne touche pas au jeu "
    "en multijoueur";
constexpr std::string_view kBaseCtrlPattern =
    "48 8b 05 ? ? ? ? 48 8b 4b ? 48 8b 80 ? ? ? ? 48 8b b9";
constexpr auto kFrameInterval = std::chrono::nanoseconds(500'000'000);

bool truckersmp_loaded(Process& process) {
  return process.module_loaded("core_ets2mp.dll") || process.module_loaded("core_atsmp.dll");
}

void log_notice_once(PluginState& state) {
  if (!state.truckersmp_notice_given.exchange(true)) log_line(state, kNotice);
}

void run_profile_set_up(PluginState& state) {
  state.addresses = profile::set_up_profile(state.process, state.game_code, state.game_folder,
                                            [&](std::string_view line) { log_line(state, line); });
}

// Logged only: where the game keeps its base controller, a quick sign of a known build.
void probe_base_ctrl(PluginState& state, const ExecutableImage& image) {
  auto pattern = profile::parse_byte_pattern(kBaseCtrlPattern);
  // The whole image is searched, whatever its sections say.
  ExecutableImage whole = image;
  whole.sections = {ImageSection{"image", image.base, image.size, true, false}};
  auto hits = profile::search_executable_sections(state.process, whole, {&*pattern, 1},
                                                  static_cast<std::size_t>(-1));
  const auto& h = hits.front();
  if (h.count == 0) {
    log_line(state, "base_ctrl : signature absente (autre version du jeu ?)");
  } else if (h.count == 1) {
    std::uint64_t target = 0;
    auto displacement = read_value<std::int32_t>(state.process, image.base + h.first + 3);
    if (displacement && h.first + 7 <= image.size) {
      auto sum = static_cast<std::int64_t>(h.first + 7) + *displacement;
      if (sum >= 0) target = static_cast<std::uint64_t>(sum);
    }
    log_line(state, "base_ctrl : signature à +" + hex(h.first) + ", pointeur à +" + hex(target));
  } else {
    log_line(state, "base_ctrl : signature ambiguë, " + std::to_string(h.count) + " occurrences");
  }
}

// Logs what escaped a step. Logging itself may fail (no memory left): then nothing is said.
void report_escaped(PluginState& state, std::string_view during, std::string_view what) noexcept {
  try {
    log_line(state, "erreur interne pendant " + std::string(during) + " : " + std::string(what));
  } catch (...) {
  }
}

// Runs `work` so that no exception leaves it: the game gives the plugin no way to report one,
// and an exception that reaches the game ends it.
template <typename Work>
void without_escape(PluginState& state, std::string_view during, Work&& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    report_escaped(state, during, e.what());
  } catch (...) {
    report_escaped(state, during, "exception inconnue");
  }
}

void run_telemetry_init(PluginState& state, const sdk::InitRecord* record);

}  // namespace

std::optional<GameIdentity> identify_game(const char* game_id) {
  if (game_id == nullptr) return std::nullopt;
  std::string_view id(game_id);
  if (id == "eut2") return GameIdentity{"Euro Truck Simulator 2", "ETS2"};
  if (id == "ats") return GameIdentity{"American Truck Simulator", "ATS"};
  return std::nullopt;
}

void attach_plugin_state(PluginState* state) {
  attached.store(state);
}

sdk::Result telemetry_init(PluginState& state, const sdk::InitRecord* record) noexcept {
  without_escape(state, "l'initialisation", [&] { run_telemetry_init(state, record); });
  return sdk::kResultOk;
}

namespace {

void run_telemetry_init(PluginState& state, const sdk::InitRecord* record) {
  if (record == nullptr) return;
  if (record->log != nullptr) state.log = record->log;

  if (auto game = identify_game(record->game_id)) {
    state.game_code = game->code;
    if (auto documents = state.process.documents_dir()) {
      state.game_folder = *documents / std::filesystem::path(std::u8string(
                                           game->folder_name.begin(), game->folder_name.end()));
    }
  }

  bool blocked = truckersmp_loaded(state.process) &&
                 !(state.game_folder && truckersmp_allowed(*state.game_folder));
  if (blocked) {
    state.truckersmp_notice_given.store(true);
    log_line(state, kNotice);
  } else {
    auto base = state.process.main_module_base();
    if (!base) {
      log_line(state, "code du jeu introuvable");
    } else {
      std::optional<std::uint32_t> size;
      auto image = profile::read_executable_image(state.process, *base);
      if (image) size = static_cast<std::uint32_t>(image->size);
      if (size) {
        log_line(state, "code du jeu : " + std::to_string(*size / 1048576) + " Mo");
        probe_base_ctrl(state, *image);
      }
    }
    state.profile_set_up_started.store(true);
    run_profile_set_up(state);
  }

  if (!state.game_folder) {
    log_line(state, "dossier du jeu introuvable : les demandes du client ne seront pas lues");
  }

  for (sdk::EventId event : {sdk::kEventFrameEnd, sdk::kEventPaused, sdk::kEventStarted}) {
    bool registered = record->register_for_event != nullptr &&
                      record->register_for_event(event, &event_callback, nullptr) == sdk::kResultOk;
    if (!registered) {
      log_line(state, "inscription à l'événement " + std::to_string(event) + " refusée");
    }
  }
}

}  // namespace

void event_callback(sdk::EventId event, const void*, void*) noexcept {
  if (PluginState* state = attached.load())
    without_escape(*state, "un événement du jeu", [&] { handle_event(*state, event); });
}

void handle_event(PluginState& state, sdk::EventId event) {
  if (event == sdk::kEventFrameEnd) {
    std::lock_guard lock(state.throttle_lock);
    auto now = state.process.monotonic_now();
    if (state.last_frame_end && now - *state.last_frame_end < kFrameInterval) return;
    state.last_frame_end = now;
  }

  if (truckersmp_loaded(state.process) &&
      !(state.game_folder && truckersmp_allowed(*state.game_folder))) {
    log_notice_once(state);
    if (!state.game_folder) return;
    if (auto refused = refuse_pending_request(*state.game_folder, kTruckersmpRefusal)) {
      log_line(state, "mission " + refused->id + " refusée : TruckersMP est lancé");
    }
    return;
  }

  if (!state.profile_set_up_started.exchange(true)) run_profile_set_up(state);

  auto base = state.process.main_module_base();
  if (!base) return;
  run_game_work(state, event, *base);
}

}  // namespace korvalen::plugin
