// What placing a mission into a large text save costs, beside the plain I/O of the same file in
// the same run, on several realistic shapes of save (2,000 to 20,000 companies listing their job
// offers, 10,000 to 100,000 offers, many short lines of other units, some very long lines, LF and
// CRLF line ends). Each round runs, in fresh child processes taking turns at going first, the
// plain I/O floor (the placing's own I/O: read the save in one go, write the backup and the new
// save each through a flushed temporary file and a rename) and `write_mission_to_save`. A child
// reports its time and how far its resident memory rose above where it started; the reading, the
// indexing and the in-memory placing are also timed apart.
//
//   save_placing_bench [megabytes (100)] [rounds (7)] [part of a shape's name]
#if defined(_WIN32)
#include <windows.h>

#include <psapi.h>  // after windows.h, which it needs
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/large_file.hpp"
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

// One realistic shape of a save: how many companies and job offers it holds, whether some of
// its other units carry very long lines, and its line ends. Everything else is filled with the
// many short lines of the units a late game writes (logs, accessories, waypoints).
struct Shape {
  const char* name;
  std::size_t companies, offers;
  std::size_t long_lines;  // lines of 4 KiB to 128 KiB spread evenly through the other units
  const char* eol;
};

const Shape kShapes[] = {
    {"2k companies, 10k offers, LF", 2000, 10000, 0, "\n"},
    {"10k companies, 51k offers, LF", 10265, 51327, 0, "\n"},
    {"10k companies, 51k offers, CRLF", 10265, 51327, 0, "\r\n"},
    {"20k companies, 100k offers, CRLF", 20000, 100000, 0, "\r\n"},
    {"5k companies, 40k offers, long lines, LF", 5000, 40000, 300, "\n"},
};

struct SaveText {
  std::string text;
  std::size_t companies = 0, offers = 0, lines = 0, other_units = 0;
  std::string from_city, to_city;
};

// Builds a save of about `target` bytes of the given shape in the game's SII text form.
SaveText build_save(const Shape& shape, std::size_t target) {
  Random rnd{20240611};
  const char* eol = shape.eol;
  SaveText out;
  std::string& s = out.text;
  s.reserve(target + target / 8);
  auto line = [&](std::string_view text) {
    s += text;
    s += eol;
    ++out.lines;
  };
  auto nameless = [&] {
    return fmt::format("_nameless.{:x}.{:04x}.{:04x}", 0x100 + rnd.below(0xeff), rnd.below(0x10000),
                       rnd.below(0x10000));
  };

  // The companies: a company name in a city, each city holding a random part of the names. The
  // first city is the departure of the bench's mission, the second its arrival.
  const std::size_t n_names = std::size(kCompanies);
  std::vector<std::pair<std::string, std::size_t>> companies;  // (city, company name)
  for (std::size_t c = 0; companies.size() < shape.companies; ++c) {
    const std::size_t copy = c / std::size(kCities);
    const std::string city = copy == 0
                                 ? std::string(kCities[c % std::size(kCities)])
                                 : fmt::format("{}_{}", kCities[c % std::size(kCities)], copy);
    for (std::size_t k = 0; k < n_names && companies.size() < shape.companies; ++k)
      if (c < 2 || rnd.below(10) < 7) companies.emplace_back(city, k);
  }
  auto company_text = [&](std::size_t i) {
    return fmt::format("{}.{}", kCompanies[companies[i].second], companies[i].first);
  };

  line("SiiNunit");
  line("{");
  // The economy unit of a late game is long: every company and garage is listed in it.
  line("economy : _nameless.1f2.3a4b.5c60 {");
  line(" bank: _nameless.1f2.3a4b.5c70");
  line(" player: _nameless.1f2.3a4b.5c80");
  line(fmt::format(" companies: {}", companies.size()));
  for (std::size_t i = 0; i < companies.size(); ++i)
    line(fmt::format(" companies[{}]: company.volatile.{}", i, company_text(i)));
  line(" game_time: 4012345");
  line(" time_zone: 60");
  line("}");

  std::size_t long_left = shape.long_lines;
  const std::size_t long_every = target / (shape.long_lines + 1);
  std::size_t next_long = long_every;
  std::size_t filler = 0;
  auto filler_unit = [&] {
    ++out.other_units;
    switch (filler++ % 4) {
      case 0:
        line(fmt::format("delivery_log_entry : {} {{", nameless()));
        line(" params: 12");
        for (int p = 0; p < 12; ++p) line(fmt::format(" params[{}]: {}", p, rnd.below(1000)));
        break;
      case 1:
        line(fmt::format("vehicle_accessory : {} {{", nameless()));
        line(fmt::format(" data_path: \"/def/vehicle/truck/scania.r/engine/dc16_{}.sii\"",
                         rnd.below(800)));
        line(fmt::format(" wear: {}", rnd.below(1000) / 1000.0));
        line(" refund: 0");
        line(" paint_color: (1, 1, 1)");
        break;
      case 2:
        line(fmt::format("profit_log_entry : {} {{", nameless()));
        line(fmt::format(" revenue: {}", rnd.below(100000)));
        line(fmt::format(" wage: {}", rnd.below(5000)));
        line(" fuel: 0");
        line(" distance: 842");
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
        line(" v: 4");
        for (int p = 0; p < 4; ++p) line(fmt::format(" v[{}]: {}", p, rnd.below(10)));
        break;
    }
    // Some units hold one very long line (a packed array of the game's own data).
    if (long_left > 0 && s.size() >= next_long) {
      --long_left;
      next_long += long_every;
      const std::size_t length = 4096 + rnd.below(128 * 1024 - 4096);
      std::string packed = " packed_data: \"";
      while (packed.size() < length) packed += fmt::format("{:016x}", rnd.next());
      packed += '"';
      line(packed);
    }
    line("}");
  };

  // The offers are shared out among the companies, each company with its offers right after it
  // and the other units between the companies.
  std::size_t offer_serial = 0;
  for (std::size_t i = 0; i < companies.size(); ++i) {
    const std::size_t n_offers = shape.offers * (i + 1) / companies.size() - offer_serial;
    std::vector<std::string> names;
    for (std::size_t o = 0; o < n_offers; ++o, ++offer_serial)
      names.push_back(fmt::format("_nameless.{:x}.{:04x}.{:04x}", 0x200 + (offer_serial >> 16),
                                  (offer_serial & 0xffff), rnd.below(0x10000)));
    line(fmt::format("company : company.volatile.{} {{", company_text(i)));
    line(fmt::format(" permanent_data: company.permanent.{}", kCompanies[companies[i].second]));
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
      if (companies[i].first == kCities[0] && cargo == 1) cargo = 0;
      line(fmt::format("job_offer_data : {} {{", name));
      line(fmt::format(" target: \"{}\"", company_text(rnd.below(companies.size()))));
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
    const std::size_t expected = target * (i + 1) / companies.size();
    while (s.size() + 64 < expected) filler_unit();
  }
  line("}");
  out.from_city = kCities[0];
  out.to_city = kCities[1];
  return out;
}

struct Figures {
  double seconds = 0;
  double read = 0, backup = 0, write = 0;  // the floor's parts, or the phases in memory
  double index_cpu = 0;                    // the indexing's processor time
  long peak_kib = 0;                       // resident memory above the child's start
  bool ok = false;
};

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The processor time of this process so far, in seconds: on a loaded machine a measure's wall
// time also holds the time it waited for a processor.
double cpu_seconds() {
#if defined(_WIN32)
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  auto ticks = [](FILETIME t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime);
  };
  return (ticks(kernel) + ticks(user)) / 1e7;
#else
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#endif
}

// The save of a run lies where the newest-save search finds it, in a Documents folder of its own.
fs::path game_of(const fs::path& docs) {
  return docs / "profiles" / "4B6F7276616C656E" / "save" / "quicksave" / "game.sii";
}

korvalen::Mission bench_mission() {
  korvalen::Mission mission;
  mission.id = "bench";
  mission.title = "bench";
  mission.from_city = kCities[0];
  mission.to_city = kCities[1];
  mission.cargos = {"Beef"};
  return mission;
}

#if defined(_WIN32)

std::wstring wide(const fs::path& path) {
  return path.wstring();
}

bool file_size_of(const fs::path& path, std::uint64_t& size) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &info)) return false;
  size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

bool read_whole(const fs::path& path, std::string& buffer) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(h, &size) != 0;
  buffer.resize_and_overwrite(static_cast<std::size_t>(size.QuadPart), [&](char* p, std::size_t n) {
    std::size_t done = 0;
    while (ok && done < n) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
      if (!ReadFile(h, p + done, want, &got, nullptr) || got == 0) break;
      done += got;
    }
    return done;
  });
  CloseHandle(h);
  return ok;
}

// Writes `buffer` to a temporary file beside `target`, flushes it and moves it over the target.
bool replace_with(const fs::path& target, const std::string& buffer) {
  fs::path next = target;
  next += ".tmp";
  HANDLE h = CreateFileW(wide(next).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < buffer.size();) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
    ok = WriteFile(h, buffer.data() + done, want, &wrote, nullptr) != 0;
    done += wrote;
  }
  ok = ok && FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok && MoveFileExW(wide(next).c_str(), wide(target).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void settle_disk() {}

#else

bool file_size_of(const fs::path& path, std::uint64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool read_whole(const fs::path& path, std::string& buffer) {
  int fd = ::open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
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
  return true;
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

// Writes `buffer` to a temporary file beside `target`, flushes it and renames it over the target.
bool replace_with(const fs::path& target, const std::string& buffer) {
  fs::path next = target;
  next += ".tmp";
  int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = write_all(fd, buffer.data(), buffer.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok && std::rename(next.c_str(), target.c_str()) == 0;
}

// Each measure starts with nothing left to write back from the one before.
void settle_disk() {
  ::sync();
}

#endif

// The same I/O as the placing's, done plainly: the save's stamp, one read of the whole file into
// a buffer of its size, the backup written from it, flushed and renamed into place, the stamp
// again, the new save written, flushed and renamed into place.
Figures plain_io(const fs::path& game) {
  Figures f;
  auto start = Clock::now();
  std::uint64_t size = 0;
  std::string buffer;
  if (!file_size_of(game, size) || !read_whole(game, buffer)) return f;
  f.read = since(start);
  auto t = Clock::now();
  fs::path backup = game;
  backup += ".floor.bak";
  if (!replace_with(backup, buffer)) return f;
  f.backup = since(t);
  t = Clock::now();
  fs::path fresh = game;
  fresh += ".floor.new";
  if (!file_size_of(game, size) || !replace_with(fresh, buffer)) return f;
  f.write = since(t);
  std::string().swap(buffer);  // given back, as the placing gives back its own
  f.seconds = since(start);
  f.ok = true;
  return f;
}

enum class Measure : int { Floor, Placing, Phases };

// One measure, in the calling process.
Figures measure(Measure what, const fs::path& docs) {
  const fs::path game = game_of(docs);
  const korvalen::Mission mission = bench_mission();
  Figures out;
  switch (what) {
    case Measure::Floor:
      return plain_io(game);
    case Measure::Placing: {
      auto start = Clock::now();
      auto result = korvalen::savegame::write_mission_to_save(docs, mission);
      out.seconds = since(start);
      out.ok = result.has_value();
      if (!result) {
        const auto& e = result.error();
        if (auto* u = std::get_if<korvalen::Unusable>(&e))
          fmt::print(stderr, "placing refused: {}\n", u->message);
      }
      return out;
    }
    case Measure::Phases: {
      // Where the placing's time goes, outside its backup and its write: the read, the check
      // and the index, and the placing in memory. The save is read into a buffer as the placing
      // reads it (asked for huge pages where the system has them): a buffer of small pages
      // that only the system has written costs a fault a page at its first reading on some
      // virtual machines, a cost that the placing never has.
      auto t = Clock::now();
      auto bytes = korvalen::platform::read_large_file(game, [](std::string_view, std::size_t) {});
      out.read = since(t);
      if (!bytes) return out;
      t = Clock::now();
      const double cpu = cpu_seconds();
      auto index = korvalen::savegame::index_save_text(std::move(*bytes));
      out.backup = since(t);
      out.index_cpu = cpu_seconds() - cpu;
      if (!index) return out;
      t = Clock::now();
      auto placed = korvalen::savegame::place_mission_in_index(*index, mission);
      auto pieces = index->lines.pieces();
      out.write = since(t);
      out.ok = placed.has_value() && !pieces.empty();
      return out;
    }
  }
  return out;
}

#if defined(_WIN32)

long resident_kib(bool peak) {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return static_cast<long>((peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) / 1024);
}

// The child's side: runs the measure and sends its figures back through standard output.
int child_main(int what, const char* docs) {
  const long start = resident_kib(false);
  Figures f = measure(static_cast<Measure>(what), fs::path(docs));
  f.peak_kib = resident_kib(true) - start;
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), &f, sizeof f, &wrote, nullptr);
  return wrote == sizeof f ? 0 : 2;
}

// Runs the measure in a fresh process of this same program and gives what it reported.
Figures in_child(Measure what, const fs::path& docs) {
  Figures f;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return f;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --child " +
                         std::to_wstring(static_cast<int>(what)) + L" \"" + docs.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process) != 0;
  CloseHandle(write_end);
  if (started) {
    char* p = reinterpret_cast<char*>(&f);
    DWORD done = 0, got = 0;
    while (done < sizeof f && ReadFile(read_end, p + done, sizeof f - done, &got, nullptr) && got)
      done += got;
    if (done != sizeof f) f = Figures{};
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  CloseHandle(read_end);
  return f;
}

#else

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the measure in a fresh child process and gives what it reported.
Figures in_child(Measure what, const fs::path& docs) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long start = resident_kib();
    Figures f = measure(what, docs);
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

#endif

// The save as built, again (the standard library's overwriting copy refuses an existing target on
// Windows).
void restore(const fs::path& pristine, const fs::path& game) {
  fs::remove(game);
  fs::copy_file(pristine, game);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void run(const Shape& shape, std::size_t megabytes, int rounds) {
  const char* eol = shape.eol;
  korvalen::test_support::TempDir docs;
  const fs::path game = game_of(docs.path());
  const fs::path folder = game.parent_path();
  fs::create_directories(folder);
  const fs::path pristine = docs / "pristine.sii";
  std::size_t size = 0;
  {
    SaveText save = build_save(shape, megabytes * 1000 * 1000);
    size = save.text.size();
    if (!korvalen::platform::write_file(pristine, save.text)) std::abort();
    fmt::print(
        "{}: {:.1f} MB, {} lines ({:.1f} bytes a line), {} companies, {} job offers, {} other "
        "units\n",
        shape.name, size / 1e6, save.lines, static_cast<double>(size) / save.lines, save.companies,
        save.offers, save.other_units);
  }
  if (!korvalen::platform::write_file(
          folder / "info.sii",
          std::string("SiiNunit") + eol + "{" + eol + " name: \"Banc d'essai\"" + eol + "}" + eol))
    std::abort();

  std::vector<double> floor_s, place_s;
  long floor_kib = 0, place_kib = 0;
  // Round -1 warms up (the floor's files are created, the caches are primed) and is not
  // counted.
  for (int r = -1; r < rounds; ++r) {
    // Every round places into the same save, so each takes the same road through it.
    restore(pristine, game);
    // The floor and the placing take turns at going first.
    auto floor = [&] {
      settle_disk();
      return in_child(Measure::Floor, docs.path());
    };
    Figures f;
    if ((r & 1) == 0) f = floor();
    settle_disk();
    Figures p = in_child(Measure::Placing, docs.path());
    if ((r & 1) == 1) f = floor();
    if (!f.ok || !p.ok) {
      fmt::print(stderr, "round {} failed (floor {}, placing {})\n", r, f.ok, p.ok);
      std::exit(1);
    }
    if (r < 0) continue;
    fmt::print(
        "  round {}: floor {:.3f} s (read {:.3f}, backup {:.3f}, save {:.3f}), "
        "placing {:.3f} s = {:.2f}x\n",
        r, f.seconds, f.read, f.backup, f.write, p.seconds, p.seconds / f.seconds);
    floor_s.push_back(f.seconds);
    place_s.push_back(p.seconds);
    floor_kib = std::max(floor_kib, f.peak_kib);
    place_kib = std::max(place_kib, p.peak_kib);
  }
  restore(pristine, game);
  Figures phases = in_child(Measure::Phases, docs.path());
  const double index_gbs = static_cast<double>(size) / phases.backup / 1e9;
  const double index_cpu_gbs = static_cast<double>(size) / phases.index_cpu / 1e9;
  fmt::print(
      "  in memory: read {:.3f} s, check and index {:.3f} s = {:.2f} GB/s ({:.3f} s of processor "
      "time = {:.2f} GB/s), place {:.3f} s\n",
      phases.read, phases.backup, index_gbs, phases.index_cpu, index_cpu_gbs, phases.write);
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
  // One line for the side-by-side table of both systems.
  fmt::print(
      "= {} | {:.3f} s | {:.3f} s | {:.2f}x | {:.2f}x | {:.2f}x | {:.2f} GB/s ({:.2f} GB/s CPU)\n",
      shape.name, median(floor_s), median(place_s), median(place_s) / median(floor_s),
      floor_kib / file_kib, place_kib / file_kib, index_gbs, index_cpu_gbs);
}

}  // namespace

// save_placing_bench [megabytes (100)] [rounds (7)] [part of a shape's name: only those shapes]
int main(int argc, char** argv) {
#if defined(_WIN32)
  if (argc == 4 && std::string_view(argv[1]) == "--child")
    return child_main(std::atoi(argv[2]), argv[3]);
#endif
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  const std::string only = argc > 3 ? argv[3] : "";
  for (const Shape& shape : kShapes)
    if (std::string_view(shape.name).find(only) != std::string_view::npos)
      run(shape, megabytes, rounds);
  return 0;
}
