// The strict reading of the tracker server's missions, field by field with the field's name in
// every error, and the two answers of the mission commands written as JSON.
#include "dispatcher/mission_json.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace korvalen::dispatcher {
namespace {

using json::Field;
using json::Value;

std::string for_field(std::string_view name, const std::string& error) {
  return fmt::format("{} for `{}`", error, name);
}

}  // namespace

std::expected<Mission, std::string> read_mission(const Value& value) {
  static constexpr std::array<Field, 12> kFields{{{"id"},
                                                  {"game", false},
                                                  {"title"},
                                                  {"fromCity", false},
                                                  {"fromCityLabel", false},
                                                  {"fromCompany", false},
                                                  {"toCity", false},
                                                  {"toCityLabel", false},
                                                  {"toCompany", false},
                                                  {"cargos", false},
                                                  {"cargoLabel", false},
                                                  {"distanceKm", false}}};
  auto f = json::record_fields(value, "struct Mission", kFields, 12);
  if (!f) return std::unexpected(f.error());
  Mission m;
  for (std::size_t i : {0u, 2u}) {
    const Value* v = (*f)[i];
    if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", kFields[i].name));
    auto text = json::as_string(*v);
    if (!text) return std::unexpected(for_field(kFields[i].name, text.error()));
    (i == 0 ? m.id : m.title) = std::move(*text);
  }
  if (const Value* g = (*f)[1]; g && !g->is_null()) {
    auto text = json::as_string(*g);
    if (!text) return std::unexpected(for_field("game", text.error()));
    m.game = game_from_json_text(*text);
    if (!m.game)
      return std::unexpected(fmt::format("unknown variant `{}`, expected `ETS2` or `ATS`", *text));
  }
  std::optional<std::string>* texts[] = {&m.from_city, &m.from_city_label, &m.from_company,
                                         &m.to_city,   &m.to_city_label,   &m.to_company};
  for (std::size_t k = 0; k < 6; ++k) {
    auto t = json::optional_of<std::string>((*f)[3 + k], json::as_string);
    if (!t) return std::unexpected(for_field(kFields[3 + k].name, t.error()));
    *texts[k] = std::move(*t);
  }
  if (const Value* c = (*f)[9]; c && !c->is_null()) {
    if (!c->is_array())
      return std::unexpected(for_field("cargos", json::invalid_type(*c, "a sequence")));
    for (const auto& element : *c) {
      auto t = json::as_string(element);
      if (!t) return std::unexpected(for_field("cargos", t.error()));
      m.cargos.push_back(std::move(*t));
    }
  }
  auto label = json::optional_of<std::string>((*f)[10], json::as_string);
  if (!label) return std::unexpected(for_field("cargoLabel", label.error()));
  m.cargo_label = std::move(*label);
  auto distance = json::optional_of<std::uint64_t>((*f)[11], [](const Value& v) {
    return json::as_uint(v, std::numeric_limits<std::uint32_t>::max());
  });
  if (!distance) return std::unexpected(for_field("distanceKm", distance.error()));
  if (*distance) m.distance_km = static_cast<std::uint32_t>(**distance);
  return m;
}

std::expected<std::vector<Mission>, std::string> read_dispatcher(const Value& value) {
  static constexpr std::array<Field, 1> kFields{{{"missions"}}};
  auto f = json::record_fields(value, "struct Dispatcher", kFields, 1);
  if (!f) return std::unexpected(f.error());
  const Value& list = *(*f)[0];
  if (!list.is_array())
    return std::unexpected(for_field("missions", json::invalid_type(list, "a sequence")));
  std::vector<Mission> missions;
  for (const auto& element : list) {
    auto m = read_mission(element);
    if (!m) return std::unexpected(m.error());
    missions.push_back(std::move(*m));
  }
  return missions;
}

std::string dispatch_result_json(const DispatchResult& result) {
  static constexpr const char* kModes[] = {"live", "pending", "save", "none"};
  std::string out;
  json::Writer w(out);
  w.begin_object().key("mode").string(kModes[static_cast<int>(result.mode)]);
  if (result.offer && (result.mode == DispatchMode::Live || result.mode == DispatchMode::Save)) {
    const auto& o = *result.offer;
    w.key("source").string(o.source).key("target").string(o.target).key("cargo").string(o.cargo);
    w.key("distanceKm");
    if (o.distance_km)
      w.u64(*o.distance_km);
    else
      w.null();
    w.key("saveName").string(o.save_name);
  }
  w.end_object();
  return out;
}

std::string dispatch_error_json(const DispatchError& error) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("code")
      .string(error.code)
      .key("message")
      .string(error.message)
      .end_object();
  return out;
}

}  // namespace korvalen::dispatcher
