// What placing a mission into a large text save costs, beside the plain I/O of the same file in
// the same run: a realistic save (thousands of companies listing their job offers, tens of
// thousands of offers, other units as filler) is built once with LF and once with CRLF line ends;
// each round then runs, in a fresh child process, first the plain I/O floor (read the save in one
// go, write the backup, write the new file with fsync) and then `write_mission_to_save`. A child
// reports its time and how far its resident memory rose above where it started.
//
//   save_placing_bench [megabytes (100)] [rounds (7)]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "savegame/mission_writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A small deterministic generator, so every run measures the same save.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

const char* const kCompanies[] = {
    "tradeaux",    "posped",  "wilnet", "itcc",        "stokes",    "fcp",       "kaarfor",
    "lisette_log", "nbfc",    "quarry", "sanbuilders", "tree_et",   "trameri",   "transinet",
    "eurogoodies", "aria_fd", "bhv",    "drekkar",     "gnt",       "sellplan",  "renar",
    "euroacres",   "lkwlog",  "marina", "subse",       "tesore_gm", "volvo_fac", "scania_fac"};
const char* const kCargos[] = {
    "apples", "beef",     "milk",      "cement", "chemicals", "logs",        "lumber",
    "gravel", "sand",     "fuel",      "diesel", "cars",      "tractors",    "furniture",
    "glass",  "paper",    "plastics",  "steel",  "pipes",     "cables",      "electronics",
    "tires",  "potatoes", "fish",      "frozen", "pharma",    "beverages",   "canned_food",
    "bricks", "concrete", "excavator", "yacht",  "boiler",    "transformer", "wheat",
    "corn",   "rice",     "sugar",     "salt",   "flour",     "oil",         "lpg"};
const char* const kCities[] = {
    "paris",     "lyon",       "marseille", "bordeaux",  "lille",     "nantes",    "strasbourg",
    "berlin",    "hamburg",    "munchen",   "koln",      "frankfurt", "stuttgart", "dusseldorf",
    "leipzig",   "dresden",    "hannover",  "bremen",    "wien",      "graz",      "linz",
    "praha",     "brno",       "warszawa",  "krakow",    "gdansk",    "poznan",    "wroclaw",
    "milano",    "torino",     "venezia",   "roma",      "napoli",    "bologna",   "firenze",
    "madrid",    "sevilla",    "valencia",  "barcelona", "bilbao",    "lisboa",    "porto",
    "london",    "dover",      "calais",    "bruxelles", "liege",     "amsterdam", "rotterdam",
    "groningen", "kobenhavn",  "aarhus",    "oslo",      "bergen",    "stockholm", "goteborg",
    "malmo",     "helsinki",   "tallinn",   "riga",      "vilnius",   "kaunas",    "budapest",
    "debrecen",  "bratislava", "kosice",    "ljubljana", "zagreb",    "beograd",   "sofia"};

struct SaveText {
  std::string text;
  std::size_t companies = 0, offers = 0, lines = 0;
  std::string from_city, to_city;
};

// Builds a save of about `target` bytes in the game's SII text form.
SaveText build_save(std::size_t target, const char* eol) {
  Random rnd{20240611};
  SaveText out;
  std::string& s = out.text;
  s.reserve(target + target / 8);
  auto line = [&](const std::string& text) {
    s += text;
    s += eol;
    ++out.lines;
  };
  auto nameless = [&] {
    return fmt::format("_nameless.{:x}.{:04x}.{:04x}", 0x100 + rnd.below(0xeff), rnd.below(0x10000),
                       rnd.below(0x10000));
  };

  line("SiiNunit");
  line("{");
  // The economy unit of a late game is long: every company and garage is listed in it.
  line("economy : _nameless.1f2.3a4b.5c60 {");
  line(" bank: _nameless.1f2.3a4b.5c70");
  line(" player: _nameless.1f2.3a4b.5c80");
  for (int i = 0; i < 3000; ++i) line(fmt::format(" companies[{}]: {}", i, nameless()));
  line(" game_time: 4012345");
  line(" time_zone: 60");
  line("}");

  // A company per (city, company name) pair, each with its offers right after it.
  const std::size_t n_cities = std::size(kCities), n_companies = std::size(kCompanies);
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (int copy = 0; copy < 3; ++copy)
    for (std::size_t c = 0; c < n_cities; ++c)
      for (std::size_t k = 0; k < n_companies; ++k)
        if (rnd.below(10) < 9) pairs.emplace_back(c, k);
  auto city_name = [&](std::size_t c, int copy) {
    return copy == 0 ? std::string(kCities[c]) : fmt::format("{}_{}", kCities[c], copy);
  };
  std::size_t filler = 0;
  auto filler_unit = [&] {
    switch (filler++ % 4) {
      case 0:
        line(fmt::format("delivery_log_entry : {} {{", nameless()));
        line(" params: 12");
        for (int p = 0; p < 12; ++p)
          line(fmt::format(" params[{}]: \"{}\"", p, rnd.below(1000000)));
        break;
      case 1:
        line(fmt::format("vehicle_accessory : {} {{", nameless()));
        line(fmt::format(" data_path: \"/def/vehicle/truck/scania.r/engine/dc16_{}.sii\"",
                         rnd.below(800)));
        line(fmt::format(" wear: {}", rnd.below(1000) / 1000.0));
        line(" paint_color: (1, 1, 1)");
        break;
      case 2:
        line(fmt::format("profit_log_entry : {} {{", nameless()));
        line(fmt::format(" revenue: {}", rnd.below(100000)));
        line(fmt::format(" wage: {}", rnd.below(5000)));
        line(fmt::format(" maintenance: {}", rnd.below(5000)));
        line(" fuel: 0");
        line(" distance: 842");
        line(" distance_on_job: true");
        line(" cargo_count: 1");
        line(" cargo: \"Pommes de terre\"");
        line(" source_city: \"København\"");
        line(" destination_city: \"Düsseldorf\"");
        line(" timestamp_day: 1024");
        break;
      default:
        line(fmt::format("gps_waypoint_storage : {} {{", nameless()));
        line(fmt::format(" nav_node_position: ({}, {}, {})", rnd.below(100000), rnd.below(1000),
                         rnd.below(100000)));
        line(" direction: &3f4ccccd");
        break;
    }
    line("}");
  };

  std::size_t offer_serial = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto [c, k] = pairs[i];
    int copy = static_cast<int>(i * 3 / pairs.size());
    const std::string city = city_name(c, copy);
    const std::size_t n_offers = 2 + rnd.below(11);
    std::vector<std::string> names;
    for (std::size_t o = 0; o < n_offers; ++o)
      names.push_back(fmt::format("_nameless.{:x}.{:04x}.{:04x}", 0x200 + (offer_serial >> 16),
                                  (offer_serial & 0xffff), rnd.below(0x10000))),
          ++offer_serial;
    line(fmt::format("company : company.volatile.{}.{} {{", kCompanies[k], city));
    line(fmt::format(" permanent_data: company.permanent.{}", kCompanies[k]));
    line(" delivered_trailer: null");
    line(" delivered_pos: 0");
    line(fmt::format(" job_offer: {}", n_offers));
    for (std::size_t o = 0; o < n_offers; ++o) line(fmt::format(" job_offer[{}]: {}", o, names[o]));
    line(" cargo_offer_seeds: 4");
    for (int o = 0; o < 4; ++o) line(fmt::format(" cargo_offer_seeds[{}]: {}", o, rnd.next()));
    line(" discovered: true");
    line(" reserved_trailer_slot: nil");
    line(" state: 0");
    line(" state_change_time: 0");
    line("}");
    ++out.companies;
    for (const auto& name : names) {
      // The departure city of the bench never carries the wanted cargo, so the placing takes
      // the longest road: a donor found by name order and six fields copied from it.
      std::size_t cargo = rnd.below(std::size(kCargos));
      if (c == 0 && copy == 0 && cargo == 1) cargo = 0;
      auto [tc, tk] = pairs[rnd.below(pairs.size())];
      line(fmt::format("job_offer_data : {} {{", name));
      line(fmt::format(" target: \"{}.{}\"", kCompanies[tk], city_name(tc, copy)));
      line(fmt::format(" expiration_time: {}", 4012345 + rnd.below(20000)));
      line(fmt::format(" urgency: {}", rnd.below(3)));
      line(fmt::format(" shortest_distance_km: {}", 50 + rnd.below(2500)));
      line(" ferry_time: 0");
      line(" ferry_price: 0");
      line(fmt::format(" cargo: cargo.{}", kCargos[cargo]));
      line(fmt::format(" company_truck: /def/vehicle/truck/{}.sii", rnd.below(40)));
      line(fmt::format(" trailer_variant: trailer.scs.box.{}", rnd.below(12)));
      line(fmt::format(" trailer_definition: trailer_def.scs.box.single_3_{}", rnd.below(9)));
      line(fmt::format(" units_count: {}", 1 + rnd.below(30)));
      line(" fill_ratio: 1");
      line(" trailer_place: 0");
      line("}");
      ++out.offers;
    }
    // Other units between the companies, as the game writes them.
    const std::size_t expected = target * (i + 1) / pairs.size();
    while (s.size() + 64 < expected) filler_unit();
  }
  line("}");
  out.from_city = kCities[0];
  out.to_city = kCities[1];
  return out;
}

struct Figures {
  double seconds = 0;
  double read = 0, backup = 0, write = 0;  // the floor's parts
  long peak_kib = 0;                       // resident memory above the child's start
  bool ok = false;
};

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `work` in a fresh child process and gives what it reported.
template <typename Work>
Figures in_child(Work work) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long start = resident_kib();
    Figures f = work();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    f.peak_kib = usage.ru_maxrss - start;
    if (::write(fds[1], &f, sizeof f) != sizeof f) ::_exit(2);
    ::_exit(0);
  }
  ::close(fds[1]);
  Figures f;
  if (::read(fds[0], &f, sizeof f) != sizeof f) f.ok = false;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return f;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The same I/O done plainly: one read of the whole file into a buffer of its size, the backup
// written from it, the new file written from it and flushed to disk.
Figures plain_io(const fs::path& game) {
  Figures f;
  auto start = Clock::now();
  int fd = ::open(game.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return f;
  std::string buffer;
  buffer.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [&](char* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::read(fd, p + done, n - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  });
  ::close(fd);
  f.read = since(start);
  auto t = Clock::now();
  fs::path backup = game;
  backup += ".floor.bak";
  int b = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (b < 0 || !write_all(b, buffer.data(), buffer.size())) return f;
  ::close(b);
  f.backup = since(t);
  t = Clock::now();
  fs::path fresh = game;
  fresh += ".floor.new";
  int w = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (w < 0 || !write_all(w, buffer.data(), buffer.size()) || ::fsync(w) != 0) return f;
  ::close(w);
  f.write = since(t);
  std::string().swap(buffer);  // given back, as the placing gives back its own
  f.seconds = since(start);
  f.ok = true;
  return f;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void run(const char* label, const char* eol, std::size_t megabytes, int rounds) {
  korvalen::test_support::TempDir docs;
  const fs::path folder = docs / "profiles/4B6F7276616C656E/save/quicksave";
  fs::create_directories(folder);
  const fs::path game = folder / "game.sii";
  const fs::path pristine = docs / "pristine.sii";
  std::size_t size = 0;
  SaveText meta;
  {
    SaveText save = build_save(megabytes * 1000 * 1000, eol);
    size = save.text.size();
    if (!korvalen::platform::write_file(pristine, save.text)) std::abort();
    meta.companies = save.companies;
    meta.offers = save.offers;
    meta.lines = save.lines;
    meta.from_city = save.from_city;
    meta.to_city = save.to_city;
  }
  if (!korvalen::platform::write_file(
          folder / "info.sii",
          std::string("SiiNunit") + eol + "{" + eol + " name: \"Banc d'essai\"" + eol + "}" + eol))
    std::abort();
  fmt::print("{}: {:.1f} MB, {} lines, {} companies, {} job offers\n", label, size / 1e6,
             meta.lines, meta.companies, meta.offers);

  korvalen::Mission mission;
  mission.id = "bench";
  mission.title = "bench";
  mission.from_city = meta.from_city;
  mission.to_city = meta.to_city;
  mission.cargos = {"Beef"};

  std::vector<double> floor_s, place_s;
  long floor_kib = 0, place_kib = 0;
  // Round -1 warms up (the floor's files are created, the caches are primed) and is not
  // counted.
  for (int r = -1; r < rounds; ++r) {
    // Every round places into the same save, so each takes the same road through it.
    fs::copy_file(pristine, game, fs::copy_options::overwrite_existing);
    // Each measure starts with nothing left to write back from the one before, and the two
    // take turns at going first.
    auto floor = [&] {
      ::sync();
      return in_child([&] { return plain_io(game); });
    };
    Figures f;
    if ((r & 1) == 0) f = floor();
    ::sync();
    Figures p = in_child([&] {
      Figures out;
      auto start = Clock::now();
      auto result = korvalen::savegame::write_mission_to_save(docs.path(), mission);
      out.seconds = since(start);
      out.ok = result.has_value();
      if (!result) {
        const auto& e = result.error();
        if (auto* u = std::get_if<korvalen::Unusable>(&e))
          fmt::print(stderr, "placing refused: {}\n", u->message);
      }
      return out;
    });
    if ((r & 1) == 1) f = floor();
    if (!f.ok || !p.ok) {
      fmt::print(stderr, "round {} failed (floor {}, placing {})\n", r, f.ok, p.ok);
      std::exit(1);
    }
    if (r < 0) continue;
    fmt::print(
        "  round {}: floor {:.3f} s (read {:.3f}, backup {:.3f}, write+fsync {:.3f}), "
        "placing {:.3f} s = {:.2f}x\n",
        r, f.seconds, f.read, f.backup, f.write, p.seconds, p.seconds / f.seconds);
    floor_s.push_back(f.seconds);
    place_s.push_back(p.seconds);
    floor_kib = std::max(floor_kib, f.peak_kib);
    place_kib = std::max(place_kib, p.peak_kib);
  }
  // Where the placing's time goes, outside its backup and its write.
  fs::copy_file(pristine, game, fs::copy_options::overwrite_existing);
  Figures phases = in_child([&] {
    Figures out;
    auto t = Clock::now();
    auto bytes = korvalen::platform::read_file(game);
    out.read = since(t);
    t = Clock::now();
    auto index = korvalen::savegame::index_save_text(std::move(*bytes));
    out.backup = since(t);
    t = Clock::now();
    auto placed = korvalen::savegame::place_mission_in_index(*index, mission);
    auto pieces = index->lines.pieces();
    out.write = since(t);
    out.ok = placed.has_value() && !pieces.empty();
    return out;
  });
  fmt::print("  in memory: read {:.3f} s, check and index {:.3f} s, place {:.3f} s\n", phases.read,
             phases.backup, phases.write);
  const double file_kib = static_cast<double>(size) / 1024;
  fmt::print("  median: floor {:.3f} s, placing {:.3f} s = {:.2f}x the plain I/O\n",
             median(floor_s), median(place_s), median(place_s) / median(floor_s));
  const double floor_min = *std::min_element(floor_s.begin(), floor_s.end());
  const double place_min = *std::min_element(place_s.begin(), place_s.end());
  fmt::print("  best: floor {:.3f} s, placing {:.3f} s = {:.2f}x the plain I/O\n", floor_min,
             place_min, place_min / floor_min);
  fmt::print(
      "  peak memory above start: floor {:.1f} MB = {:.2f}x the file, placing {:.1f} MB = "
      "{:.2f}x the file\n",
      floor_kib / 1024.0, floor_kib / file_kib, place_kib / 1024.0, place_kib / file_kib);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);

  run("LF save", "\n", megabytes, rounds);
  run("CRLF save", "\r\n", megabytes, rounds);
  return 0;
}
