// Writing and reading job events in their one JSON form.
#include "client_state/client_event.hpp"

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
void opt_str(json::Writer& w, std::string_view key, const std::optional<T>& value) {
  if (value) w.key(key).string(*value);
}

struct EventWriter {
  json::Writer& w;
  void operator()(const Started& e) {
    w.key("type").string("started");
    w.key("clientJobId").string(e.client_job_id);
    w.key("game").string(game_json_text(e.game));
    w.key("startedAt").string(e.started_at);
    w.key("cargoId").string(e.cargo_id);
    w.key("cargoName").string(e.cargo_name);
    if (e.cargo_mass_kg) w.key("cargoMassKg").f32(*e.cargo_mass_kg);
    w.key("sourceCity").string(e.source_city);
    opt_str(w, "sourceCityId", e.source_city_id);
    opt_str(w, "sourceCompany", e.source_company);
    opt_str(w, "sourceCompanyId", e.source_company_id);
    w.key("destinationCity").string(e.destination_city);
    opt_str(w, "destinationCityId", e.destination_city_id);
    opt_str(w, "destinationCompany", e.destination_company);
    opt_str(w, "destinationCompanyId", e.destination_company_id);
    opt_str(w, "market", e.market);
    opt_str(w, "truckBrand", e.truck_brand);
    opt_str(w, "truckModel", e.truck_model);
    if (e.planned_distance_km) w.key("plannedDistanceKm").u64(*e.planned_distance_km);
    if (e.planned_income) w.key("plannedIncome").u64(*e.planned_income);
  }
  void operator()(const Delivered& e) {
    w.key("type").string("delivered");
    w.key("clientJobId").string(e.client_job_id);
    w.key("endedAt").string(e.ended_at);
    w.key("revenue").i64(e.revenue);
    w.key("xp").i64(e.xp);
    w.key("cargoDamage").f32(e.cargo_damage);
    w.key("drivenDistanceKm").f32(e.driven_distance_km);
    w.key("maxSpeedKmh").f32(e.max_speed_kmh);
    w.key("fuelUsedL").f32(e.fuel_used_l);
    w.key("autoPark").boolean(e.auto_park);
    w.key("autoLoad").boolean(e.auto_load);
  }
  void operator()(const Cancelled& e) {
    w.key("type").string("cancelled");
    w.key("clientJobId").string(e.client_job_id);
    w.key("endedAt").string(e.ended_at);
    if (e.penalty) w.key("penalty").i64(*e.penalty);
  }
  void operator()(const Incident& e) {
    w.key("type").string("incident");
    w.key("clientJobId").string(e.client_job_id);
    w.key("clientEventId").string(e.client_event_id);
    w.key("kind").string(incident_kind_text(e.kind));
    w.key("occurredAt").string(e.occurred_at);
    if (e.amount) w.key("amount").i64(*e.amount);
    opt_str(w, "detail", e.detail);
    if (e.liters) w.key("liters").f32(*e.liters);
  }
};

// Reads fields in order; the first fault wins and names the field.
class Fields {
 public:
  explicit Fields(std::vector<const Value*> values) : values_(std::move(values)) {}
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }

  const Value* next_value(std::string_view name, bool optional) {
    const Value* v = values_[index_++];
    if (!optional && (v == nullptr || v->is_null()) && ok()) {
      error_ = v == nullptr ? fmt::format("missing field `{}`", name)
                            : fmt::format("{} for `{}`", json::invalid_type(*v, "a value"), name);
      return nullptr;
    }
    if (v != nullptr && v->is_null()) return nullptr;
    return v;
  }

  template <typename T, typename R>
  std::optional<T> take(std::string_view name, bool optional, R&& read) {
    const Value* v = next_value(name, optional);
    if (v == nullptr || !ok()) return std::nullopt;
    auto r = read(*v);
    if (!r) {
      error_ = fmt::format("{} for `{}`", r.error(), name);
      return std::nullopt;
    }
    return static_cast<T>(*r);
  }

  std::string text(std::string_view name) {
    return take<std::string>(name, false, json::as_string).value_or("");
  }
  std::optional<std::string> opt_text(std::string_view name) {
    return take<std::string>(name, true, json::as_string);
  }
  std::int64_t i64(std::string_view name, bool optional = false) {
    return take<std::int64_t>(name, optional, read_i64).value_or(0);
  }
  std::optional<std::int64_t> opt_i64(std::string_view name) {
    return take<std::int64_t>(name, true, read_i64);
  }
  // A float that was not finite is written as null; reading it back as NaN keeps the one event
  // (and with it the whole state file) readable instead of discarding the queue at the next start.
  float f32(std::string_view name) {
    if (values_[index_] != nullptr && values_[index_]->is_null()) {
      ++index_;
      return std::numeric_limits<float>::quiet_NaN();
    }
    return take<float>(name, false, json::as_f32).value_or(0);
  }
  std::optional<float> opt_f32(std::string_view name) {
    return take<float>(name, true, json::as_f32);
  }
  bool boolean(std::string_view name) {
    return take<bool>(name, false, json::as_bool).value_or(false);
  }

 private:
  static std::expected<std::int64_t, std::string> read_i64(const Value& v) {
    return json::as_int(v, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
  }
  std::vector<const Value*> values_;
  std::size_t index_ = 0;
  std::string error_;
};

std::expected<Game, std::string> read_game(const Value& v) {
  if (v.is_string()) {
    if (auto g = game_from_json_text(v.get<std::string>())) return *g;
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected `ETS2` or `ATS`", v.get<std::string>()));
  }
  auto index = json::as_uint(v, 1);
  if (!index) return std::unexpected(json::invalid_type(v, "variant identifier"));
  return *index == 0 ? Game::Ets2 : Game::Ats;
}

std::expected<IncidentKind, std::string> read_kind(const Value& v) {
  if (v.is_string()) {
    if (auto k = incident_kind_from_text(v.get<std::string>())) return *k;
    return std::unexpected(fmt::format("unknown variant `{}`", v.get<std::string>()));
  }
  auto index = json::as_uint(v, 4);
  if (!index) return std::unexpected(json::invalid_type(v, "variant identifier"));
  return static_cast<IncidentKind>(*index);
}

constexpr std::array<Field, 19> kStartedFields{{{"clientJobId"},
                                                {"game"},
                                                {"startedAt"},
                                                {"cargoId"},
                                                {"cargoName"},
                                                {"cargoMassKg", false},
                                                {"sourceCity"},
                                                {"sourceCityId", false},
                                                {"sourceCompany", false},
                                                {"sourceCompanyId", false},
                                                {"destinationCity"},
                                                {"destinationCityId", false},
                                                {"destinationCompany", false},
                                                {"destinationCompanyId", false},
                                                {"market", false},
                                                {"truckBrand", false},
                                                {"truckModel", false},
                                                {"plannedDistanceKm", false},
                                                {"plannedIncome", false}}};
constexpr std::array<Field, 10> kDeliveredFields{{{"clientJobId"},
                                                  {"endedAt"},
                                                  {"revenue"},
                                                  {"xp"},
                                                  {"cargoDamage"},
                                                  {"drivenDistanceKm"},
                                                  {"maxSpeedKmh"},
                                                  {"fuelUsedL"},
                                                  {"autoPark"},
                                                  {"autoLoad"}}};
constexpr std::array<Field, 3> kCancelledFields{{{"clientJobId"}, {"endedAt"}, {"penalty", false}}};
constexpr std::array<Field, 7> kIncidentFields{{{"clientJobId"},
                                                {"clientEventId"},
                                                {"kind"},
                                                {"occurredAt"},
                                                {"amount", false},
                                                {"detail", false},
                                                {"liters", false}}};

std::expected<ClientEvent, std::string> decode(std::string_view tag, Fields& f) {
  ClientEvent event;
  if (tag == "started") {
    Started e;
    e.client_job_id = f.text("clientJobId");
    e.game = f.take<Game>("game", false, read_game).value_or(Game::Ets2);
    e.started_at = f.text("startedAt");
    e.cargo_id = f.text("cargoId");
    e.cargo_name = f.text("cargoName");
    e.cargo_mass_kg = f.opt_f32("cargoMassKg");
    e.source_city = f.text("sourceCity");
    e.source_city_id = f.opt_text("sourceCityId");
    e.source_company = f.opt_text("sourceCompany");
    e.source_company_id = f.opt_text("sourceCompanyId");
    e.destination_city = f.text("destinationCity");
    e.destination_city_id = f.opt_text("destinationCityId");
    e.destination_company = f.opt_text("destinationCompany");
    e.destination_company_id = f.opt_text("destinationCompanyId");
    e.market = f.opt_text("market");
    e.truck_brand = f.opt_text("truckBrand");
    e.truck_model = f.opt_text("truckModel");
    e.planned_distance_km = f.take<std::uint32_t>("plannedDistanceKm", true, [](const Value& v) {
      return json::as_uint(v, std::numeric_limits<std::uint32_t>::max());
    });
    e.planned_income = f.take<std::uint64_t>("plannedIncome", true, [](const Value& v) {
      return json::as_uint(v, std::numeric_limits<std::uint64_t>::max());
    });
    event = std::move(e);
  } else if (tag == "delivered") {
    Delivered e;
    e.client_job_id = f.text("clientJobId");
    e.ended_at = f.text("endedAt");
    e.revenue = f.i64("revenue");
    e.xp = f.take<std::int32_t>("xp", false, [](const Value& v) {
              return json::as_int(v, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
            }).value_or(0);
    e.cargo_damage = f.f32("cargoDamage");
    e.driven_distance_km = f.f32("drivenDistanceKm");
    e.max_speed_kmh = f.f32("maxSpeedKmh");
    e.fuel_used_l = f.f32("fuelUsedL");
    e.auto_park = f.boolean("autoPark");
    e.auto_load = f.boolean("autoLoad");
    event = std::move(e);
  } else if (tag == "cancelled") {
    Cancelled e;
    e.client_job_id = f.text("clientJobId");
    e.ended_at = f.text("endedAt");
    e.penalty = f.opt_i64("penalty");
    event = std::move(e);
  } else {
    Incident e;
    e.client_job_id = f.text("clientJobId");
    e.client_event_id = f.text("clientEventId");
    e.kind = f.take<IncidentKind>("kind", false, read_kind).value_or(IncidentKind::Fine);
    e.occurred_at = f.text("occurredAt");
    e.amount = f.opt_i64("amount");
    e.detail = f.opt_text("detail");
    e.liters = f.opt_f32("liters");
    event = std::move(e);
  }
  if (!f.ok()) return std::unexpected(f.error());
  return event;
}

std::span<const Field> fields_of(std::string_view tag) {
  if (tag == "started") return kStartedFields;
  if (tag == "delivered") return kDeliveredFields;
  if (tag == "cancelled") return kCancelledFields;
  return kIncidentFields;
}

bool known_tag(std::string_view tag) {
  return tag == "started" || tag == "delivered" || tag == "cancelled" || tag == "incident";
}

}  // namespace

void write_event(std::string& out, const ClientEvent& event) {
  json::Writer w(out);
  w.begin_object();
  std::visit(EventWriter{w}, event);
  w.end_object();
}

std::string event_json(const ClientEvent& event) {
  std::string out;
  write_event(out, event);
  return out;
}

std::expected<ClientEvent, std::string> read_event(const json::Value& value) {
  std::string tag;
  std::vector<const Value*> values;
  Value rest;
  if (value.is_object()) {
    auto it = value.find("type");
    if (it == value.end()) return std::unexpected(std::string("missing field `type`"));
    if (json::repeated(value, "type"))
      return std::unexpected(std::string("duplicate field `type`"));
    if (!it->is_string()) return std::unexpected(json::invalid_type(*it, "an event tag"));
    tag = it->get<std::string>();
    if (!known_tag(tag)) return std::unexpected(fmt::format("unknown variant `{}`", tag));
    auto fields = json::record_fields(value, tag, fields_of(tag), 0);
    if (!fields) return std::unexpected(fields.error());
    values = std::move(*fields);
  } else if (value.is_array()) {
    if (value.empty() || !value[0].is_string())
      return std::unexpected(std::string("invalid length 0, expected an event tag"));
    tag = value[0].get<std::string>();
    if (!known_tag(tag)) return std::unexpected(fmt::format("unknown variant `{}`", tag));
    auto kind_fields = fields_of(tag);
    if (value.size() - 1 != kind_fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected {} with {} elements",
                                         value.size() - 1, tag, kind_fields.size()));
    for (std::size_t i = 1; i < value.size(); ++i) values.push_back(&value[i]);
  } else {
    return std::unexpected(json::invalid_type(value, "an event"));
  }
  Fields fields(std::move(values));
  return decode(tag, fields);
}

}  // namespace korvalen
