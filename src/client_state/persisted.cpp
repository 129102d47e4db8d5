// The state file's JSON form and its strict reading.
#include "client_state/persisted.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace korvalen {
namespace {

using json::Field;
using json::Value;

template <typename T>
using Result = std::expected<T, std::string>;

std::string with_field(std::string_view name, const std::string& error) {
  return fmt::format("{} for `{}`", error, name);
}

Result<std::string> text_field(const Value* v, std::string_view name) {
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", name));
  auto r = json::as_string(*v);
  if (!r) return std::unexpected(with_field(name, r.error()));
  return r;
}

Result<float> float_field(const Value* v, std::string_view name) {
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", name));
  // The writer turns a non-finite float into null; it reads back as NaN rather than spoiling
  // the whole file.
  if (v->is_null()) return std::numeric_limits<float>::quiet_NaN();
  auto r = json::as_f32(*v);
  if (!r) return std::unexpected(with_field(name, r.error()));
  return r;
}

Result<std::optional<Account>> read_account(const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<Account>{};
  static constexpr std::array<Field, 3> kFields{{{"token"}, {"name"}, {"avatar_url", false}}};
  auto f = json::record_fields(*v, "struct Account", kFields, 2);
  if (!f) return std::unexpected(f.error());
  Account account;
  auto token = text_field((*f)[0], "token");
  if (!token) return std::unexpected(token.error());
  auto name = text_field((*f)[1], "name");
  if (!name) return std::unexpected(name.error());
  auto avatar = json::optional_of<std::string>((*f)[2], json::as_string);
  if (!avatar) return std::unexpected(with_field("avatar_url", avatar.error()));
  account.token = std::move(*token);
  account.name = std::move(*name);
  account.avatar_url = std::move(*avatar);
  return account;
}

// The flags in their field order, which is also the order of the array form.
constexpr std::array<Field, 8> kFlagFields{{{"on_job"},
                                            {"delivered_flag"},
                                            {"cancelled_flag"},
                                            {"fined_flag"},
                                            {"toll_flag"},
                                            {"ferry_flag"},
                                            {"train_flag"},
                                            {"refuel_paid_flag"}}};

bool* flag_members(EventFlags& f, std::size_t i) {
  bool* members[] = {&f.on_job,    &f.delivered_flag, &f.cancelled_flag, &f.fined_flag,
                     &f.toll_flag, &f.ferry_flag,     &f.train_flag,     &f.refuel_paid_flag};
  return members[i];
}

void write_flags(json::Writer& w, EventFlags flags) {
  w.begin_object();
  for (std::size_t i = 0; i < kFlagFields.size(); ++i)
    w.key(kFlagFields[i].name).boolean(*flag_members(flags, i));
  w.end_object();
}

Result<std::optional<EventFlags>> read_flags(const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<EventFlags>{};
  auto f = json::record_fields(*v, "struct EventFlags", kFlagFields, kFlagFields.size());
  if (!f) return std::unexpected(with_field("previous_flags", f.error()));
  EventFlags flags;
  for (std::size_t i = 0; i < kFlagFields.size(); ++i) {
    auto r = json::as_bool(*(*f)[i]);
    if (!r) return std::unexpected(with_field(kFlagFields[i].name, r.error()));
    *flag_members(flags, i) = *r;
  }
  return flags;
}

Result<std::optional<ActiveJob>> read_job(const Value* v) {
  if (v == nullptr || v->is_null()) return std::optional<ActiveJob>{};
  // The fields after the first nine came later: a file without them (and the array of the first
  // nine) stays valid.
  static constexpr std::array<Field, 14> kFields{{{"client_job_id"},
                                                  {"fingerprint"},
                                                  {"cargo"},
                                                  {"city_src"},
                                                  {"city_dst"},
                                                  {"planned_distance_km", false},
                                                  {"income", false},
                                                  {"max_speed_kmh"},
                                                  {"fuel_used_l"},
                                                  {"previous_flags", false},
                                                  {"previous_fuel_l", false},
                                                  {"previous_refuel_l", false},
                                                  {"previous_plugin_clock_us", false},
                                                  {"previous_utc_ms", false}}};
  auto f = json::record_fields(*v, "struct ActiveJob", kFields, 9);
  if (!f) return std::unexpected(f.error());
  ActiveJob job;
  std::string* texts[] = {&job.client_job_id, &job.fingerprint, &job.cargo, &job.city_src,
                          &job.city_dst};
  for (std::size_t i = 0; i < 5; ++i) {
    auto t = text_field((*f)[i], kFields[i].name);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  if (const Value* d = (*f)[5]) {
    auto r = json::as_uint(*d, std::numeric_limits<std::uint32_t>::max());
    if (!r) return std::unexpected(with_field("planned_distance_km", r.error()));
    job.planned_distance_km = static_cast<std::uint32_t>(*r);
  }
  if (const Value* i = (*f)[6]) {
    auto r = json::as_uint(*i, std::numeric_limits<std::uint64_t>::max());
    if (!r) return std::unexpected(with_field("income", r.error()));
    job.income = *r;
  }
  auto speed = float_field((*f)[7], "max_speed_kmh");
  if (!speed) return std::unexpected(speed.error());
  auto fuel = float_field((*f)[8], "fuel_used_l");
  if (!fuel) return std::unexpected(fuel.error());
  job.max_speed_kmh = *speed;
  job.fuel_used_l = *fuel;
  auto flags = read_flags((*f)[9]);
  if (!flags) return std::unexpected(flags.error());
  job.previous_flags = *flags;
  // A reading that was not finite is written as null: it reads back as no reading, which
  // compares with nothing either.
  auto previous_fuel = json::optional_of<float>((*f)[10], json::as_f32);
  if (!previous_fuel) return std::unexpected(with_field("previous_fuel_l", previous_fuel.error()));
  job.previous_fuel_l = *previous_fuel;
  auto previous_refuel = json::optional_of<float>((*f)[11], json::as_f32);
  if (!previous_refuel)
    return std::unexpected(with_field("previous_refuel_l", previous_refuel.error()));
  job.previous_refuel_l = *previous_refuel;
  auto plugin_clock = json::optional_of<std::uint64_t>((*f)[12], [](const Value& c) {
    return json::as_uint(c, std::numeric_limits<std::uint64_t>::max());
  });
  if (!plugin_clock)
    return std::unexpected(with_field("previous_plugin_clock_us", plugin_clock.error()));
  job.previous_plugin_clock_us = *plugin_clock;
  auto utc = json::optional_of<std::int64_t>((*f)[13], [](const Value& c) {
    return json::as_int(c, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
  });
  if (!utc) return std::unexpected(with_field("previous_utc_ms", utc.error()));
  job.previous_utc_ms = *utc;
  return job;
}

}  // namespace

std::string persisted_json(const Persisted& p) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("account");
  if (p.account) {
    w.begin_object();
    w.key("token").string(p.account->token);
    w.key("name").string(p.account->name);
    w.key("avatar_url").optional_string(p.account->avatar_url);
    w.end_object();
  } else {
    w.null();
  }
  w.key("queue").begin_array();
  for (const auto& event : p.queue) w.raw(event_json(event));
  w.end_array();
  w.key("active_job");
  if (const auto& job = p.active_job) {
    w.begin_object();
    w.key("client_job_id").string(job->client_job_id);
    w.key("fingerprint").string(job->fingerprint);
    w.key("cargo").string(job->cargo);
    w.key("city_src").string(job->city_src);
    w.key("city_dst").string(job->city_dst);
    w.key("planned_distance_km").u64(job->planned_distance_km);
    w.key("income").u64(job->income);
    w.key("max_speed_kmh").f32(job->max_speed_kmh);
    w.key("fuel_used_l").f32(job->fuel_used_l);
    // Left out when there is nothing: a job without them is written as it always was.
    if (job->previous_flags) write_flags(w.key("previous_flags"), *job->previous_flags);
    if (job->previous_fuel_l) w.key("previous_fuel_l").f32(*job->previous_fuel_l);
    if (job->previous_refuel_l) w.key("previous_refuel_l").f32(*job->previous_refuel_l);
    if (job->previous_plugin_clock_us)
      w.key("previous_plugin_clock_us").u64(*job->previous_plugin_clock_us);
    if (job->previous_utc_ms) w.key("previous_utc_ms").i64(*job->previous_utc_ms);
    w.end_object();
  } else {
    w.null();
  }
  w.key("discord_presence_off").boolean(p.discord_presence_off);
  w.key("truckersmp_protection_off").boolean(p.truckersmp_protection_off);
  w.end_object();
  return out;
}

std::expected<Persisted, std::string> parse_persisted(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  static constexpr std::array<Field, 5> kFields{{{"account", false},
                                                 {"queue"},
                                                 {"active_job", false},
                                                 {"discord_presence_off", false},
                                                 {"truckersmp_protection_off", false}}};
  auto f = json::record_fields(*value, "struct Persisted", kFields, 3);
  if (!f) return std::unexpected(f.error());
  Persisted p;
  auto account = read_account((*f)[0]);
  if (!account) return std::unexpected(account.error());
  p.account = std::move(*account);
  const Value* queue = (*f)[1];
  if (!queue->is_array())
    return std::unexpected(with_field("queue", json::invalid_type(*queue, "a sequence")));
  for (const auto& element : *queue) {
    auto event = read_event(element);
    if (!event) return std::unexpected(with_field("queue", event.error()));
    p.queue.push_back(std::move(*event));
  }
  auto job = read_job((*f)[2]);
  if (!job) return std::unexpected(job.error());
  p.active_job = std::move(*job);
  bool* flags[] = {&p.discord_presence_off, &p.truckersmp_protection_off};
  for (std::size_t i = 0; i < 2; ++i) {
    if (const Value* b = (*f)[3 + i]) {
      auto r = json::as_bool(*b);
      if (!r) return std::unexpected(with_field(kFields[3 + i].name, r.error()));
      *flags[i] = *r;
    }
  }
  return p;
}

}  // namespace korvalen
