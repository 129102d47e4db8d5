// The job state machine. Event flags flip once per gameplay event, so a flag whose value differs
// from the last usable pass means one event of its kind; flags seen for the first time (after a
// start or a gap) are taken as they are, never as events.
#include "telemetry/job_tracker.hpp"

#include <cmath>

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
// flipped.
void add_incidents(std::vector<ClientEvent>& events, const ActiveJob& job,
                   const TelemetrySnapshot& s, const EventFlags& before,
                   const EventFlags& now_flags, const std::string& now) {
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
  if (now_flags.refuel_paid_flag != before.refuel_paid_flag) {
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
                          0};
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
  return tracker;
}

std::vector<ClientEvent> JobVarozur::advance(const std::optional<TelemetrySnapshot>& usable,
                                             const std::string& now) {
  std::vector<ClientEvent> events;
  if (!usable) {
    // A gap: whatever the flags do meanwhile is unknowable, so the next usable pass starts over.
    previous_flags.reset();
    previous_fuel_l.reset();
    return events;
  }
  const TelemetrySnapshot& s = *usable;
  const Game game = s.game.value_or(Game::Ets2);  // a usable snapshot always names its game
  const EventFlags now_flags = event_flags(s);
  const EventFlags before = flags_before(previous_flags, now_flags);

  if (job) add_incidents(events, *job, s, before, now_flags, now);
  if (now_flags.delivered_flag != before.delivered_flag) {
    if (job) events.push_back(delivered_event(*job, s, now));
    job.reset();
    passes_without_job = 0;
  } else if (now_flags.cancelled_flag != before.cancelled_flag) {
    if (job) events.push_back(Cancelled{job->client_job_id, now, at_least_zero(s.cancel_penalty)});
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
  return events;
}

void JobVarozur::pass(ClientState& state, std::optional<TelemetrySnapshot> snapshot,
                      const Services& services) {
  ++pass_count;  // wraps at 2^32, as an unsigned count does
  auto locked = state.lock();
  auto usable = publish_snapshot(*locked, std::move(snapshot));
  const std::string now = rfc3339_millis(services.clock->utc_now());
  auto events = advance(usable, now);
  auto& persisted = locked->persisted;
  for (auto& event : events) persisted.queue.push_back(std::move(event));
  if (!events.empty() || (job && pass_count % kSaveEveryPasses == 0)) {
    persisted.active_job = job;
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
