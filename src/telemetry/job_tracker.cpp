// The job state machine. Event flags flip once per gameplay event, so a flag whose value differs
// from the last usable pass means one event of its kind; flags seen for the first time (after a
// gap, or after a start that cannot tell whether the saved flags are of the same game run) are
// taken as they are, never as events.
#include "telemetry/job_tracker.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "client_state/ids.hpp"

namespace korvalen::telemetry {
namespace {

std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::int64_t at_least_zero(std::int64_t value) {
  return value < 0 ? 0 : value;
}

// Zero for a negative value or NaN.
float non_negative(float value) {
  return value >= 0.0f ? value : 0.0f;
}

std::optional<std::string> crossing(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty()) return std::nullopt;
  return fmt::format("{} → {}", source, target);
}

Started started_event(const ActiveJob& job, Game game, const TelemetrySnapshot& s,
                      const std::string& now) {
  Started e;
  e.client_job_id = job.client_job_id;
  e.game = game;
  e.started_at = now;
  e.cargo_id = s.cargo_id;
  e.cargo_name = s.cargo_name.empty() ? s.cargo_id : s.cargo_name;
  if (s.cargo_mass_kg > 0.0f) e.cargo_mass_kg = s.cargo_mass_kg;
  e.source_city = s.source_city.empty() ? s.source_city_id : s.source_city;
  e.source_city_id = unless_empty(s.source_city_id);
  e.source_company = unless_empty(s.source_company);
  e.source_company_id = unless_empty(s.source_company_id);
  e.destination_city = s.destination_city.empty() ? s.destination_city_id : s.destination_city;
  e.destination_city_id = unless_empty(s.destination_city_id);
  e.destination_company = unless_empty(s.destination_company);
  e.destination_company_id = unless_empty(s.destination_company_id);
  e.market = unless_empty(s.job_market);
  e.truck_brand = unless_empty(s.truck_brand);
  e.truck_model = unless_empty(s.truck_name);
  if (s.planned_distance_km != 0) e.planned_distance_km = s.planned_distance_km;
  if (s.income != 0) e.planned_income = s.income;
  return e;
}

// The flags that this pass's are compared with: the last usable pass's, or after a start or a
// gap this pass's own with no job shown, so that nothing but a shown job counts as new.
EventFlags flags_before(const std::optional<EventFlags>& previous, const EventFlags& now_flags) {
  if (previous) return *previous;
  EventFlags before = now_flags;
  before.on_job = false;
  return before;
}

// Fines, tolls, ferries, trains and paid refuels of the tracked job: one incident per flag that
// flipped, and one per refuel after the first of a game run (`refuel_before`: the litres that the
// flags of `before` were read with).
void add_incidents(std::vector<ClientEvent>& events, const ActiveJob& job,
                   const TelemetrySnapshot& s, const EventFlags& before,
                   const EventFlags& now_flags, std::optional<float> refuel_before,
                   const std::string& now) {
  auto incident = [&](IncidentKind kind) {
    Incident e;
    e.client_job_id = job.client_job_id;
    e.client_event_id = new_uuid_v4();
    e.kind = kind;
    e.occurred_at = now;
    return e;
  };
  if (now_flags.fined_flag != before.fined_flag) {
    Incident e = incident(IncidentKind::Fine);
    e.amount = at_least_zero(s.fine_amount);
    e.detail = unless_empty(s.fine_offence);
    events.push_back(std::move(e));
  }
  if (now_flags.toll_flag != before.toll_flag) {
    Incident e = incident(IncidentKind::Toll);
    e.amount = at_least_zero(s.toll_amount);
    events.push_back(std::move(e));
  }
  if (now_flags.ferry_flag != before.ferry_flag) {
    Incident e = incident(IncidentKind::Ferry);
    e.amount = at_least_zero(s.ferry_amount);
    e.detail = crossing(s.ferry_source, s.ferry_target);
    events.push_back(std::move(e));
  }
  if (now_flags.train_flag != before.train_flag) {
    Incident e = incident(IncidentKind::Train);
    e.amount = at_least_zero(s.train_amount);
    e.detail = crossing(s.train_source, s.train_target);
    events.push_back(std::move(e));
  }
  // The plugin sets its refuel flag at the first refuel of a run and rewrites the litres at every
  // one: while the flag stays set, litres written anew are another refuel.
  const bool new_litres = refuel_before && std::bit_cast<std::uint32_t>(*refuel_before) !=
                                               std::bit_cast<std::uint32_t>(s.refuel_l);
  if (now_flags.refuel_paid_flag != before.refuel_paid_flag ||
      (now_flags.refuel_paid_flag && before.refuel_paid_flag && new_litres)) {
    Incident e = incident(IncidentKind::Refuel);
    e.liters = non_negative(s.refuel_l);
    events.push_back(std::move(e));
  }
}

Delivered delivered_event(const ActiveJob& job, const TelemetrySnapshot& s,
                          const std::string& now) {
  float damage = s.delivered_cargo_damage;
  if (damage < 0.0f) damage = 0.0f;
  if (damage > 1.0f) damage = 1.0f;  // a NaN fails both tests and stays
  return Delivered{job.client_job_id,
                   now,
                   s.revenue,
                   s.earned_xp < 0 ? 0 : s.earned_xp,
                   damage,
                   non_negative(s.delivered_distance_km),
                   job.max_speed_kmh,
                   job.fuel_used_l,
                   s.auto_park_used,
                   s.auto_load_used};
}

// The game has just shown a job: unless it is the tracked one, that one ended without us seeing
// how, and the shown one starts.
void take_shown_job(JobVarozur& tracker, std::vector<ClientEvent>& events, Game game,
                    const TelemetrySnapshot& s, const std::string& now) {
  std::string fingerprint = job_fingerprint(game, s);
  if (tracker.job && tracker.job->fingerprint == fingerprint) return;
  if (tracker.job) events.push_back(Cancelled{tracker.job->client_job_id, now, std::nullopt});
  tracker.job = ActiveJob{new_uuid_v4(),
                          std::move(fingerprint),
                          s.cargo_name,
                          s.source_city,
                          s.destination_city,
                          s.planned_distance_km,
                          s.income,
                          0,
                          0,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          std::nullopt};
  events.push_back(started_event(*tracker.job, game, s, now));
  tracker.previous_fuel_l.reset();
}

// The tracked job's top speed and fuel burnt, while the game is not paused.
void follow_driving(ActiveJob& job, std::optional<float>& previous_fuel_l,
                    const TelemetrySnapshot& s) {
  // An infinite reading, like a NaN, is no speed: it would reach the state file as null, which
  // the load refuses.
  if (std::isfinite(s.speed_kmh) && s.speed_kmh > job.max_speed_kmh)
    job.max_speed_kmh = s.speed_kmh;
  if (previous_fuel_l) {
    // A rise is a refuel and a fall of a litre or more between two readings a jump (a teleport
    // or a truck change), neither of them fuel burnt.
    float drop = *previous_fuel_l - s.fuel_l;
    if (drop >= 0.0f && drop < 1.0f) job.fuel_used_l += drop;
  }
  previous_fuel_l = s.fuel_l;
}

// No job on the map: a tracked job away for kAwayPasses usable passes counts as cancelled.
void count_away(JobVarozur& tracker, std::vector<ClientEvent>& events, const std::string& now) {
  if (!tracker.job) {
    tracker.passes_without_job = 0;
    return;
  }
  if (++tracker.passes_without_job < kAwayPasses) return;
  events.push_back(Cancelled{tracker.job->client_job_id, now, std::nullopt});
  tracker.job.reset();
  tracker.passes_without_job = 0;
}

// Whether the first pass after a start reads the game run that the pass which saved the job read,
// so that a flag differing from its saved value flipped while the client was not running. The
// memory does not name its run; what it still shows of the tracked job and of its own past must
// fit. A game closed meanwhile already made that first pass unusable.
bool same_game_run(const ActiveJob& job, const EventFlags& saved, Game game,
                   const TelemetrySnapshot& s, const EventFlags& now) {
  if (now.on_job) {
    // Another job on the map may come from another run: the saved one ended unseen.
    if (s.cargo_id.empty() || job_fingerprint(game, s) != job.fingerprint) return false;
  } else {
    // A delivery or a cancellation empties the job's data on the map but leaves its planned
    // distance.
    if (!job.fingerprint.starts_with(fmt::format("{}|", game_short_text(game))) ||
        s.planned_distance_km != job.planned_distance_km)
      return false;
  }
  // A game run starts with the memory all zero: a flag found back at 0 with nothing in its
  // figures was reset by a new run, not flipped by an event, and the refuel flag never falls
  // within a run.
  auto reset = [](bool was, bool is, bool nothing_written) {
    return was && !is && nothing_written;
  };
  return !reset(saved.refuel_paid_flag, now.refuel_paid_flag, true) &&
         !reset(saved.delivered_flag, now.delivered_flag,
                s.revenue == 0 && s.earned_xp == 0 && s.delivered_distance_km == 0.0f) &&
         !reset(saved.cancelled_flag, now.cancelled_flag, s.cancel_penalty == 0) &&
         !reset(saved.fined_flag, now.fined_flag, s.fine_amount == 0 && s.fine_offence.empty()) &&
         !reset(saved.toll_flag, now.toll_flag, s.toll_amount == 0) &&
         !reset(saved.ferry_flag, now.ferry_flag,
                s.ferry_amount == 0 && s.ferry_source.empty() && s.ferry_target.empty()) &&
         !reset(saved.train_flag, now.train_flag,
                s.train_amount == 0 && s.train_source.empty() && s.train_target.empty());
}

enum class GameRun { same, later, unknown };

// How far the two clocks may disagree within one run: the plugin's moves on with the game's
// frames, and ours may be set by the system meanwhile.
constexpr double kClockSlackUs = 5e6;

// Which run the memory shows, against the one that the saved pass read. Within a run the
// plugin's clock moves on as ours does; a later run began after that pass, so its clock shows at
// most the time passed since. A reading that fits both (a pass saved within seconds of the
// plugin's load) or neither (a clock set meanwhile) tells nothing.
GameRun game_run_since(const SavedPass& saved, std::uint64_t plugin_clock_us, std::int64_t utc_ms) {
  if (!saved.plugin_clock_us || !saved.utc_ms || *saved.plugin_clock_us == 0)
    return GameRun::unknown;
  if (plugin_clock_us < *saved.plugin_clock_us) return GameRun::later;  // it never goes back
  const double passed_us =
      (static_cast<double>(utc_ms) - static_cast<double>(*saved.utc_ms)) * 1000.0;
  const double then_us = static_cast<double>(*saved.plugin_clock_us);
  const double now_us = static_cast<double>(plugin_clock_us);
  const bool same = std::fabs(now_us - (then_us + passed_us)) <= kClockSlackUs;
  const bool later = now_us <= passed_us + kClockSlackUs;
  if (same == later) return GameRun::unknown;
  return same ? GameRun::same : GameRun::later;
}

// The first usable pass after a start: what the game did while the client was not running is
// reported now, as any pass reports what changed since the last one, against the saved pass in
// the same run and against a run's all-zero memory in a later one.
void compare_with_saved(JobVarozur& tracker, const SavedPass& saved, Game game,
                        const TelemetrySnapshot& s, const EventFlags& now_flags,
                        std::int64_t utc_ms) {
  switch (game_run_since(saved, s.plugin_clock_us, utc_ms)) {
    case GameRun::same:
      tracker.previous_flags = saved.flags;
      // A job on the map came there while the client was down, unless it is the saved one
      // (which its fingerprint tells).
      tracker.previous_flags->on_job = false;
      tracker.previous_fuel_l = saved.fuel_l;
      tracker.previous_refuel_l = saved.refuel_l;
      break;
    case GameRun::later:
      tracker.previous_flags = EventFlags{};
      break;
    case GameRun::unknown:
      // Then the memory's own figures must fit the saved pass's run; after a gap the flags are
      // taken as they are, as after any gap.
      if (!saved.after_gap && same_game_run(*tracker.job, saved.flags, game, s, now_flags)) {
        tracker.previous_flags = saved.flags;
        tracker.previous_fuel_l = saved.fuel_l;
        tracker.previous_refuel_l = saved.refuel_l;
      }
      break;
  }
}

// The tracker's own compare values go to the file with the job; until a usable pass after the
// start, those the file held stay.
void keep_compare_values(ActiveJob& job, const JobVarozur& tracker) {
  if (const auto& saved = tracker.saved) {
    job.previous_flags = saved->flags;
    job.previous_fuel_l = saved->fuel_l;
    job.previous_refuel_l = saved->refuel_l;
    job.previous_plugin_clock_us = saved->plugin_clock_us;
    job.previous_utc_ms = saved->utc_ms;
    return;
  }
  job.previous_flags = tracker.previous_flags;
  job.previous_fuel_l = tracker.previous_fuel_l;
  job.previous_refuel_l = tracker.previous_refuel_l;
  job.previous_plugin_clock_us = tracker.previous_plugin_clock_us;
  job.previous_utc_ms = tracker.previous_utc_ms;
}

}  // namespace

EventFlags event_flags(const TelemetrySnapshot& s) {
  return {s.on_job,    s.delivered_flag, s.cancelled_flag, s.fined_flag,
          s.toll_flag, s.ferry_flag,     s.train_flag,     s.refuel_paid_flag};
}

std::string job_fingerprint(Game game, const TelemetrySnapshot& s) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}", game_short_text(game), s.cargo_id, s.source_city_id,
                     s.source_company_id, s.destination_city_id, s.destination_company_id,
                     s.income);
}

JobVarozur JobVarozur::resume(ClientState& state) {
  JobVarozur tracker;
  tracker.job = state.lock()->persisted.active_job;
  if (!tracker.job) return tracker;
  ActiveJob& job = *tracker.job;
  if (job.previous_flags)
    tracker.saved = SavedPass{*job.previous_flags, job.previous_fuel_l, job.previous_refuel_l,
                              job.previous_plugin_clock_us, job.previous_utc_ms};
  job.previous_flags.reset();
  job.previous_fuel_l.reset();
  job.previous_refuel_l.reset();
  job.previous_plugin_clock_us.reset();
  job.previous_utc_ms.reset();
  return tracker;
}

std::vector<ClientEvent> JobVarozur::advance(const std::optional<TelemetrySnapshot>& usable,
                                             const std::string& now, std::int64_t utc_ms) {
  std::vector<ClientEvent> events;
  if (!usable) {
    // A gap: whatever the flags do meanwhile is unknowable, so the next usable pass starts over.
    previous_flags.reset();
    previous_fuel_l.reset();
    previous_refuel_l.reset();
    previous_plugin_clock_us.reset();
    previous_utc_ms.reset();
    if (saved) saved->after_gap = true;
    return events;
  }
  const TelemetrySnapshot& s = *usable;
  const Game game = s.game.value_or(Game::Ets2);  // a usable snapshot always names its game
  const EventFlags now_flags = event_flags(s);
  // The saved pass stands for this pass only: after it, this thread saw for itself.
  const auto resumed = std::exchange(saved, std::nullopt);
  if (resumed && job) compare_with_saved(*this, *resumed, game, s, now_flags, utc_ms);
  const EventFlags before = flags_before(previous_flags, now_flags);

  if (job) add_incidents(events, *job, s, before, now_flags, previous_refuel_l, now);
  bool ended = false;
  if (now_flags.delivered_flag != before.delivered_flag) {
    if (job) events.push_back(delivered_event(*job, s, now));
    ended = job.has_value();
    job.reset();
    passes_without_job = 0;
  } else if (now_flags.cancelled_flag != before.cancelled_flag) {
    if (job) events.push_back(Cancelled{job->client_job_id, now, at_least_zero(s.cancel_penalty)});
    ended = job.has_value();
    job.reset();
    passes_without_job = 0;
  } else if (now_flags.on_job) {
    if (!before.on_job && !s.cargo_id.empty()) take_shown_job(*this, events, game, s, now);
    passes_without_job = 0;
    if (job && !s.paused) follow_driving(*job, previous_fuel_l, s);
  } else {
    count_away(*this, events, now);
  }

  previous_flags = now_flags;
  // A job on the map when the saved one is found ended came there while the client was down: the
  // next pass takes it up, as it would have risen.
  if (resumed && ended) previous_flags->on_job = false;
  previous_refuel_l = s.refuel_l;
  previous_plugin_clock_us = s.plugin_clock_us;
  previous_utc_ms = utc_ms;
  return events;
}

void JobVarozur::pass(ClientState& state, std::optional<TelemetrySnapshot> snapshot,
                      const Services& services) {
  ++pass_count;  // wraps at 2^32, as an unsigned count does
  auto locked = state.lock();
  auto usable = publish_snapshot(*locked, std::move(snapshot));
  const auto utc = services.clock->utc_now();
  const std::string now = rfc3339_millis(utc);
  const std::int64_t utc_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(utc.time_since_epoch()).count();
  auto events = advance(usable, now, utc_ms);
  auto& persisted = locked->persisted;
  for (auto& event : events) persisted.queue.push_back(std::move(event));
  // New flags to compare with are written at once: a start after a kill compares its first pass
  // with what the file holds, and with none there an event that flips next is taken as it is.
  const bool new_flags =
      job && previous_flags &&
      (!persisted.active_job || persisted.active_job->previous_flags != previous_flags);
  if (!events.empty() || new_flags || (job && pass_count % kSaveEveryPasses == 0)) {
    persisted.active_job = job;
    if (persisted.active_job) keep_compare_values(*persisted.active_job, *this);
    locked.save();
  }
}

void telemetry_thread(std::shared_ptr<ClientState> state, Services services) {
  JobVarozur tracker = JobVarozur::resume(*state);
  for (;;) {
    // A plain sleep between passes, not a fixed rate: missed time is not caught up.
    services.clock->sleep(std::chrono::milliseconds(250));
    tracker.pass(*state, read_snapshot(kTelemetryMemoryName), services);
  }
}

}  // namespace korvalen::telemetry
