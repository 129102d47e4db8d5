// The load at start with the setting aside of an unreadable state file; see start_load.hpp.
#include "client_state/start_load.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace korvalen {
namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string aside_prefix(const std::filesystem::path& state_path) {
  return platform::utf8_of(state_path.filename()) + ".unreadable-";
}

// A name not taken yet: a second damaged file within the same second gets "-2", and so on.
std::filesystem::path free_aside_path(const std::filesystem::path& state_path,
                                      std::chrono::system_clock::time_point now) {
  auto base =
      state_path.parent_path() / platform::path_from_utf8(unreadable_state_name(state_path, now));
  auto candidate = base;
  for (int n = 2;; ++n) {
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec) && !ec) return candidate;
    if (ec || n > 99) return candidate;  // nothing better to find; the move reports it
    candidate = base;
    candidate += fmt::format("-{}", n);
  }
}

// Keeps the newest set-aside files: their names sort as their times do.
void remove_older_asides(const std::filesystem::path& state_path) {
  const std::string prefix = aside_prefix(state_path);
  std::vector<std::filesystem::path> asides;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(state_path.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (platform::utf8_of(it->path().filename()).starts_with(prefix)) asides.push_back(it->path());
  }
  if (asides.size() <= kUnreadableStatesKept) return;
  std::sort(asides.begin(), asides.end(), [](const auto& a, const auto& b) {
    return platform::utf8_of(a.filename()) < platform::utf8_of(b.filename());
  });
  for (std::size_t i = 0; i + kUnreadableStatesKept < asides.size(); ++i)
    std::filesystem::remove(asides[i], ec);
}

void set_aside(const std::filesystem::path& state_path, const std::optional<std::string>& text,
               std::chrono::system_clock::time_point now) {
  auto aside = free_aside_path(state_path, now);
  if (!platform::replace_file(state_path, aside)) {
    // Held open by another program, say: a copy still keeps what the next save overwrites.
    if (!text || !platform::write_file(aside, *text)) return;
  }
  remove_older_asides(state_path);
}

}  // namespace

std::string unreadable_state_name(const std::filesystem::path& state_path,
                                  std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto secs = floor<seconds>(now);
  auto days = floor<std::chrono::days>(secs);
  year_month_day ymd{days};
  hh_mm_ss hms{secs - days};
  return fmt::format("{}{:04}{:02}{:02}T{:02}{:02}{:02}Z", aside_prefix(state_path),
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count());
}

StartState load_state_at_start(const std::filesystem::path& state_path, platform::Clock& clock) {
  auto text = platform::read_file(state_path, kMostStateFileBytes);
  const auto give_up = clock.monotonic_now() + kHeldStatePatience;
  while (!text && text.error().in_use && clock.monotonic_now() < give_up) {
    clock.sleep(kHeldStateRetry);
    text = platform::read_file(state_path, kMostStateFileBytes);
  }
  const auto now = clock.utc_now();
  if (!text) {
    if (text.error().in_use) {
      auto beside = state_path;
      beside.replace_extension("json.tmp");
      return {.held = fmt::format(
                  "Lecture de {} impossible : {}. Le fichier est gardé tel quel ; l'état de cette "
                  "session est enregistré à côté, dans {}.",
                  platform::utf8_of(state_path.filename()), text.error().text,
                  platform::utf8_of(beside.filename()))};
    }
    // A first start has no file; one that is there but cannot be read is kept for a look later.
    if (!text.error().missing) set_aside(state_path, std::nullopt, now);
    return {};
  }
  if (blank(*text)) return {};
  if (!parse_persisted(*text)) {
    set_aside(state_path, *text, now);
    return {};
  }
  return {.persisted = load_state_text(*text, state_path)};
}

}  // namespace korvalen
