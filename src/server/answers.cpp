// Decoding of Me, Summary and RecentJob. The decoders work on the parsed value and report a fault
// with the path of the value at fault; the place in the text is then found by walking the
// (already valid) text along that path, without recursion, so any nesting depth is safe.
#include "server/answers.hpp"

#include <fmt/format.h>

#include "json/reader.hpp"

namespace korvalen::server {
namespace {

using json::Field;
using json::Value;

struct Fault {
  std::string description;
  std::vector<PathStep> path;
};

using Path = std::vector<PathStep>;

Path child(const Path& parent, const Value& record, std::string_view name, std::size_t index) {
  Path path = parent;
  if (record.is_object()) {
    path.push_back({std::string(name), std::nullopt});
  } else {
    path.push_back({"", index});
  }
  return path;
}

template <typename T>
std::expected<T, Fault> at(std::expected<T, std::string> read, Path path) {
  if (!read) return std::unexpected(Fault{std::move(read.error()), std::move(path)});
  return std::move(*read);
}

std::expected<Me, Fault> decode_me(const Value& v) {
  static constexpr Field kFields[] = {{"name"}, {"avatarUrl", false}};
  auto f = json::record_fields(v, "struct Me", kFields, 2);
  if (!f) return std::unexpected(Fault{f.error(), {}});
  Me me;
  auto name = at(json::as_string(*(*f)[0]), child({}, v, "name", 0));
  if (!name) return std::unexpected(name.error());
  me.name = std::move(*name);
  auto avatar =
      at(json::optional_of<std::string>((*f)[1], json::as_string), child({}, v, "avatarUrl", 1));
  if (!avatar) return std::unexpected(avatar.error());
  me.avatar_url = std::move(*avatar);
  return me;
}

std::expected<RecentJob, Fault> decode_recent_job(const Value& v, const Path& here) {
  static constexpr Field kFields[] = {
      {"cargoName"}, {"sourceCity"}, {"destinationCity"}, {"status"}, {"distanceKm", false}};
  auto f = json::record_fields(v, "struct RecentJob", kFields, 5);
  if (!f) return std::unexpected(Fault{f.error(), here});
  RecentJob job;
  std::string* texts[] = {&job.cargo_name, &job.source_city, &job.destination_city, &job.status};
  for (std::size_t i = 0; i < 4; ++i) {
    auto text = at(json::as_string(*(*f)[i]), child(here, v, kFields[i].name, i));
    if (!text) return std::unexpected(text.error());
    *texts[i] = std::move(*text);
  }
  auto distance =
      at(json::optional_of<double>((*f)[4], json::as_f64), child(here, v, "distanceKm", 4));
  if (!distance) return std::unexpected(distance.error());
  job.distance_km = *distance;
  return job;
}

std::expected<Summary, Fault> decode_summary(const Value& v) {
  static constexpr Field kFields[] = {
      {"deliveries"}, {"distanceKm"}, {"vtcName", false}, {"recent"}};
  auto f = json::record_fields(v, "struct Summary", kFields, 4);
  if (!f) return std::unexpected(Fault{f.error(), {}});
  Summary summary;
  auto deliveries = at(json::as_uint(*(*f)[0], 0xFFFF'FFFFu), child({}, v, "deliveries", 0));
  if (!deliveries) return std::unexpected(deliveries.error());
  summary.deliveries = static_cast<std::uint32_t>(*deliveries);
  auto distance = at(json::as_f64(*(*f)[1]), child({}, v, "distanceKm", 1));
  if (!distance) return std::unexpected(distance.error());
  summary.distance_km = *distance;
  auto vtc =
      at(json::optional_of<std::string>((*f)[2], json::as_string), child({}, v, "vtcName", 2));
  if (!vtc) return std::unexpected(vtc.error());
  summary.vtc_name = std::move(*vtc);
  const Value& recent = *(*f)[3];
  Path recent_path = child({}, v, "recent", 3);
  if (!recent.is_array())
    return std::unexpected(Fault{json::invalid_type(recent, "a sequence"), recent_path});
  for (std::size_t i = 0; i < recent.size(); ++i) {
    Path element = recent_path;
    element.push_back({"", i});
    auto job = decode_recent_job(recent[i], element);
    if (!job) return std::unexpected(job.error());
    summary.recent.push_back(std::move(*job));
  }
  return summary;
}

// --- walking valid JSON text --------------------------------------------------------------

std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

// `i` at an opening quote; returns the index just past the closing quote.
std::size_t skip_string(std::string_view t, std::size_t i) {
  for (++i; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
    } else if (t[i] == '"') {
      return i + 1;
    }
  }
  return t.size();
}

// `i` at the first byte of a value; returns the index just past it.
std::size_t skip_value(std::string_view t, std::size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') return skip_string(t, i);
  if (t[i] == '{' || t[i] == '[') {
    std::size_t depth = 0;
    while (i < t.size()) {
      char c = t[i];
      if (c == '"') {
        i = skip_string(t, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return t.size();
  }
  while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
         t[i] != '\n' && t[i] != '\r')
    ++i;
  return i;
}

// The start of the value reached by `step` inside the container starting at `i`.
std::optional<std::size_t> enter(std::string_view t, std::size_t i, const PathStep& step) {
  if (i >= t.size()) return std::nullopt;
  bool object = t[i] == '{';
  if (!object && t[i] != '[') return std::nullopt;
  std::size_t index = 0;
  i = skip_space(t, i + 1);
  while (i < t.size() && t[i] != '}' && t[i] != ']') {
    bool match = false;
    if (object) {
      std::size_t key_end = skip_string(t, i);
      std::string_view raw_key = t.substr(i, key_end - i);
      auto key = Value::parse(raw_key.begin(), raw_key.end(), nullptr, false);
      match = !step.index && key.is_string() && key.get_ref<const std::string&>() == step.key;
      i = skip_space(t, key_end);
      if (i < t.size() && t[i] == ':') i = skip_space(t, i + 1);
    } else {
      match = step.index && *step.index == index;
    }
    if (match) return i;
    i = skip_space(t, skip_value(t, i));
    if (i < t.size() && t[i] == ',') i = skip_space(t, i + 1);
    ++index;
  }
  return std::nullopt;
}

template <typename T>
std::expected<T, std::string> read_record(std::string_view text,
                                          std::expected<T, Fault> (*decode)(const Value&)) {
  auto value = json::parse_strict(text);
  if (!value) return std::unexpected(value.error());
  auto record = decode(*value);
  if (!record)
    return std::unexpected(record.error().description + place_of(text, record.error().path));
  return std::move(*record);
}

}  // namespace

std::string place_of(std::string_view text, const std::vector<PathStep>& path) {
  std::size_t i = skip_space(text, 0);
  for (const PathStep& step : path) {
    auto next = enter(text, i, step);
    if (!next) return "";
    i = *next;
  }
  std::size_t end = skip_value(text, i);
  if (end == 0 || end > text.size()) return "";
  std::size_t last = end - 1, line = 1, line_start = 0;
  for (std::size_t k = 0; k < last; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, last - line_start + 1);
}

std::expected<Me, std::string> read_me(std::string_view text) {
  return read_record(text, &decode_me);
}

std::expected<Summary, std::string> read_summary(std::string_view text) {
  return read_record(text, &decode_summary);
}

}  // namespace korvalen::server
