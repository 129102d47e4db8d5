// The client's footprint beside a game: starts the real client (a fresh HOME, data and runtime
// folders of its own, on the display it is given: run it under xvfb-run), optionally plays a
// job at it through the telemetry memory with a fake tracker and a fake Discord, then prints the
// time to the page's first status call, the proportional set size (PSS) of the client and of
// every process it started once it has settled (SECONDS after the page's first status call,
// which a loaded machine may take minutes to reach), and the CPU time each used over the
// following window, as a share of one core, with the wake-ups of its threads a second.
//
//   footprint_bench CLIENT [--game] [--bare PROGRAM] [--beside PROGRAM] [--rounds N]
//                   [--settle SECONDS] [--window SECONDS] [--every SECONDS] [--keep]
//                   [--mappings] [--threads]
//
// With --bare, each round first runs PROGRAM (bench/bare_window: the same engine, settings and
// window with a page that asks for a status every second and writes two texts) the same way,
// idle, and then prints the client's figures as multiples of it: what the engine costs on this
// machine whatever the program does is the floor the client is measured against. --rounds
// repeats the pair, alternating the two.
//
// With --beside, PROGRAM (another build of the client, say) runs at the same time as CLIENT, in a
// work folder of its own and, with --game, beside the same game: two builds compared side by
// side meet the same load. With --every, each process's private memory is printed every SECONDS
// of the window, for a trend over a long window (--window 1800): a process's heap is private, so
// its growth shows there whole, where PSS also moves as other programs map the same libraries or
// stop.
//
// With --mappings, each process's PSS is also broken down by what it maps (each library, the
// heap, anonymous memory), in three parts: pages of a library that this process changed (the
// dynamic linker's relocations: private, whatever else runs), the library's unchanged pages
// (shared with every process that maps them) and anonymous memory.
//
// With --threads, each process's threads that ran during the window are listed by name, with
// their CPU and wake-ups: which of the engine's threads or the client's own wake, and how often.
//
// With --game, CLIENT must take the tracker's address from KORVALEN_BENCH_SITE_URL (the
// footprint_client program). The telemetry memory is the game's own name, so only one --game run
// at a time can be made on a machine. PSS shares pages among every process that maps them: run
// it alone, with no other client open. CPU comes from the processes' own accounting (/proc), so
// it holds on a loaded machine; the load is printed beside it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "client_state/client_state.hpp"
#include "platform/system.hpp"
#include "tests/support/fake_discord.hpp"
#include "tests/support/fake_tracker.hpp"
#include "tests/support/telemetry_writer.hpp"

extern char** environ;

namespace korvalen::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string client;
  bool game = false;
  double settle_s = 30;
  double window_s = 60;
  bool keep = false;  // leave the work folder (the client's HOME and standard error) in place
  bool mappings = false;
  bool threads = false;
  std::string bare;    // the bare window program, run before the client in each round
  std::string beside;  // a program run at the same time as the client, beside the same game
  double every_s = 0;  // the memory is printed every so many seconds of the window (0: never)
  int rounds = 1;
  // How long a start may take to the page's first status call: generous, for a loaded machine.
  double page_deadline_s = 300;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--game") {
      options.game = true;
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--mappings") {
      options.mappings = true;
    } else if (arg == "--threads") {
      options.threads = true;
    } else if (arg == "--bare" && i + 1 < argc) {
      options.bare = argv[++i];
    } else if (arg == "--beside" && i + 1 < argc) {
      options.beside = argv[++i];
    } else if (arg == "--every" && i + 1 < argc) {
      options.every_s = std::atof(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.rounds = std::atoi(argv[++i]);
    } else if ((arg == "--settle" || arg == "--window") && i + 1 < argc) {
      (arg == "--settle" ? options.settle_s : options.window_s) = std::atof(argv[++i]);
    } else if (options.client.empty() && !arg.starts_with("--")) {
      options.client = arg;
    } else {
      return std::nullopt;
    }
  }
  if (options.client.empty() || options.settle_s <= 0 || options.window_s <= 0 ||
      options.rounds < 1 || options.every_s < 0)
    return std::nullopt;
  return options;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProcStat {
  std::string name;
  int parent = 0;
  double cpu_s = 0;  // user and system time of all its threads
};

// A process's /proc/PID/stat, or one thread's /proc/PID/task/TID/stat.
std::optional<ProcStat> proc_stat(const fs::path& stat_file) {
  std::string text = read_text(stat_file);
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  // Fields after the name, counted from 3 as proc(5) does: ppid is 4, utime 14, stime 15.
  if (fields.size() < 13) return std::nullopt;
  stat.parent = std::atoi(fields[1].c_str());
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  stat.cpu_s = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / ticks;
  return stat;
}

std::optional<ProcStat> proc_stat(int pid) {
  return proc_stat(fmt::format("/proc/{}/stat", pid));
}

// Times the threads of a process were switched out, by thread: each is a wake-up when the
// thread sleeps between them. CPU time is noisy at a fraction of a per cent (an idle machine
// clocks its cores down, a virtual one pays for each wake-up); the count of wake-ups is not.
std::map<int, long> switches_by_thread(int pid) {
  std::map<int, long> out;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::istringstream text(read_text(task.path() / "status"));
    long count = 0;
    for (std::string line; std::getline(text, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        count += std::atol(line.c_str() + line.find(':') + 1);
    }
    out[std::atoi(task.path().filename().c_str())] = count;
  }
  return out;
}

// One thread's name and its CPU time so far, in seconds.
struct ThreadUse {
  std::string name;
  double cpu_s = 0;
};

std::map<int, ThreadUse> threads_of(int pid) {
  std::map<int, ThreadUse> out;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    int tid = std::atoi(task.path().filename().c_str());
    if (auto stat = proc_stat(task.path() / "stat")) out[tid] = {stat->name, stat->cpu_s};
  }
  return out;
}

// The threads that ran between two readings, busiest first, by their names' share of one core
// and wake-ups a second (the engine names its threads; the client's own carry the program's).
void print_threads(const std::map<int, ThreadUse>& before,
                   const std::map<int, long>& switches_before, int pid, double window_s) {
  auto after = threads_of(pid);
  auto switches_after = switches_by_thread(pid);
  struct Row {
    std::string name;
    double cpu_s;
    long switches;
  };
  std::vector<Row> rows;
  for (const auto& [tid, use] : after) {
    auto was = before.find(tid);
    auto switched = switches_before.find(tid);
    auto now = switches_after.find(tid);
    Row row{fmt::format("{} ({})", use.name, tid),
            use.cpu_s - (was == before.end() ? 0 : was->second.cpu_s),
            (now == switches_after.end() ? 0 : now->second) -
                (switched == switches_before.end() ? 0 : switched->second)};
    if (row.cpu_s > 0 || row.switches > 0) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return a.switches != b.switches ? a.switches > b.switches : a.cpu_s > b.cpu_s;
  });
  for (const auto& row : rows)
    std::printf("      %-26s %7.2f %%  %7.1f\n", row.name.c_str(), 100.0 * row.cpu_s / window_s,
                static_cast<double>(row.switches) / window_s);
}

// Wake-ups over a window: threads started during it count from zero; threads that ended during
// it are not seen.
long switches_between(const std::map<int, long>& before, const std::map<int, long>& after) {
  long sum = 0;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    sum += count - (it == before.end() ? 0 : it->second);
  }
  return sum;
}

// The client and every process below it (the web view's processes and their helpers).
std::vector<int> family(int root) {
  std::map<int, int> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    if (auto stat = proc_stat(pid)) parent_of[pid] = stat->parent;
  }
  std::vector<int> members{root};
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const auto& [pid, parent] : parent_of)
      if (parent == members[i]) members.push_back(pid);
  }
  return members;
}

// The kernel's summary of a process's mappings, in KiB: the proportional set size (shared pages
// divided among the processes mapping them), the resident set and the private pages (those no
// other process maps, so they do not depend on what else runs).
struct Memory {
  long pss = 0;
  long rss = 0;
  long private_kib = 0;
};

std::optional<Memory> memory_of(int pid) {
  std::istringstream text(read_text(fmt::format("/proc/{}/smaps_rollup", pid)));
  Memory memory;
  bool found = false;
  for (std::string line; std::getline(text, line);) {
    auto value = [&](std::string_view key) { return std::atol(line.c_str() + key.size()); };
    if (line.starts_with("Pss:")) {
      memory.pss = value("Pss:");
      found = true;
    } else if (line.starts_with("Rss:")) {
      memory.rss = value("Rss:");
    } else if (line.starts_with("Private_Clean:")) {
      memory.private_kib += value("Private_Clean:");
    } else if (line.starts_with("Private_Dirty:")) {
      memory.private_kib += value("Private_Dirty:");
    }
  }
  if (!found) return std::nullopt;
  return memory;
}

// One process's PSS by what it maps, in KiB: files by name (the same library's mappings summed),
// anonymous memory as one row, the heap and stacks by their kernel names.
struct MappingUse {
  std::string name;
  long changed = 0;    // private dirty pages of a file mapping: relocations, written data
  long unchanged = 0;  // the rest of a file mapping's PSS
  long anonymous = 0;
  long total() const { return changed + unchanged + anonymous; }
};

std::vector<MappingUse> mappings_of(int pid) {
  std::istringstream text(read_text(fmt::format("/proc/{}/smaps", pid)));
  std::map<std::string, MappingUse> by_name;
  MappingUse* current = nullptr;
  bool file = false;
  long pss = 0;
  for (std::string line; std::getline(text, line);) {
    auto colon = line.find(':');
    auto space = line.find(' ');
    if (space != std::string::npos && (colon == std::string::npos || colon > space)) {
      // A mapping's header: "start-end perms offset dev inode [name]".
      std::istringstream header(line);
      std::string range, perms, offset, device, inode, name;
      header >> range >> perms >> offset >> device >> inode;
      std::getline(header >> std::ws, name);
      file = name.starts_with("/") && !name.starts_with("/SYSV") && !name.starts_with("/memfd:");
      std::string key = name.empty() ? "[anonymous]"
                        : file       ? fs::path(name).filename().string()
                                     : name;
      current = &by_name[key];
      current->name = key;
      continue;
    }
    if (current == nullptr) continue;
    if (line.starts_with("Pss:")) {
      pss = std::atol(line.c_str() + 4);
      if (!file) current->anonymous += pss;
    } else if (line.starts_with("Private_Dirty:") && file) {
      long dirty = std::atol(line.c_str() + 14);
      current->changed += dirty;
      current->unchanged += pss - dirty;
    }
  }
  std::vector<MappingUse> uses;
  for (auto& [name, use] : by_name) uses.push_back(use);
  std::sort(uses.begin(), uses.end(),
            [](const MappingUse& a, const MappingUse& b) { return a.total() > b.total(); });
  return uses;
}

void print_mappings(int pid, const std::string& process) {
  auto uses = mappings_of(pid);
  MappingUse sum;
  for (const auto& use : uses) {
    sum.changed += use.changed;
    sum.unchanged += use.unchanged;
    sum.anonymous += use.anonymous;
  }
  auto mb = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("%s: library pages changed %.1f MB, unchanged %.1f MB, anonymous %.1f MB\n",
              process.c_str(), mb(sum.changed), mb(sum.unchanged), mb(sum.anonymous));
  std::printf("  %8s %8s %8s %8s  %s\n", "PSS MB", "changed", "shared", "anon", "mapping");
  for (const auto& use : uses) {
    if (use.total() < 512) break;  // the rest, below half a megabyte each
    std::printf("  %8.1f %8.1f %8.1f %8.1f  %s\n", mb(use.total()), mb(use.changed),
                mb(use.unchanged), mb(use.anonymous), use.name.c_str());
  }
}

// Other programs that map the web engine (a web view of their own, or its processes) share its
// pages with the client's processes and so lower their PSS: they are counted, so that a figure
// taken beside them is not mistaken for one taken alone.
int foreign_web_processes(const std::vector<int>& own) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || std::find(own.begin(), own.end(), pid) != own.end()) continue;
    if (read_text(entry.path() / "maps").find("libwebkit2gtk") != std::string::npos) ++count;
  }
  return count;
}

std::string load_average() {
  std::istringstream in(read_text("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// A signed-in account in the state file, written as the client writes it (token sealed).
bool write_signed_in_state(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  ClientData data;
  data.persisted.account = Account{"bench-token", "Camille Roux", std::nullopt};
  save_state(data_dir / "state.json", data);
  if (data.last_error) {
    std::fprintf(stderr, "cannot write the state file: %s\n", data.last_error->c_str());
    return false;
  }
  return true;
}

void script_tracker(test_support::FakeTracker& tracker) {
  tracker.answer("GET", "/api/client/me", {200, R"({"name":"Camille Roux","avatarUrl":null})"});
  tracker.answer("GET", "/api/client/summary",
                 {200, R"({"deliveries":1284,"distanceKm":412873.5,"vtcName":"Transports du Nord",)"
                       R"("recent":[]})"});
  tracker.answer("POST", "/api/client/events", {200, "{}"});
  tracker.answer("POST", "/api/client/position", {200, "{}"});
  tracker.answer("GET", "/api/client/dispatches",
                 {200, R"({"inVtc":false,"missions":[],"vtcMissions":[],"catalog":null})"});
  tracker.answer("GET", "/api/client/update", {204, ""});
}

// A truck on the road, as the telemetry plugin writes it every frame: a job, a speed that
// wanders around 80 km/h, fuel and remaining distance going down, the position moving.
class Drive {
 public:
  explicit Drive(test_support::TelemetryWriter& game) : game_(game) {
    game_.load_game(1);
    game_.set_paused(false);
    game_.put_f32(test_support::telemetry_field::fuel_capacity_l, 700);
    game_.start_job(test_support::TelemetryJob{});
  }
  void step(double seconds) {
    using namespace test_support::telemetry_field;
    t_ += seconds;
    double speed = 22.2 + 2.0 * std::sin(t_ / 7.0);
    distance_ += speed * seconds;
    game_.set_speed_ms(static_cast<float>(speed));
    game_.set_fuel(static_cast<float>(600.0 - distance_ * 0.0003));
    game_.put_f32(navigation_distance, static_cast<float>(465000.0 - distance_));
    game_.put_f64(world_x, -31000.0 + distance_);
    game_.put_f64(world_z, 5000.0);
    game_.set_heading(0.25);
  }

 private:
  test_support::TelemetryWriter& game_;
  double t_ = 0;
  double distance_ = 0;
};

std::vector<std::string> client_environment(const fs::path& work, const std::string& site_url) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("KORVALEN_") ||
        entry.starts_with("USERPROFILE="))
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + (work / "home").string());
  env.push_back("XDG_DATA_HOME=" + (work / "home/.local/share").string());
  env.push_back("XDG_RUNTIME_DIR=" + (work / "runtime").string());
  env.push_back("KORVALEN_TRACE_COMMANDS=1");
  if (!site_url.empty()) env.push_back("KORVALEN_BENCH_SITE_URL=" + site_url);
  return env;
}

std::optional<long> first_status_ms(const fs::path& stderr_path) {
  std::istringstream text(read_text(stderr_path));
  const std::string mark = "korvalen: command get_status at ";
  for (std::string line; std::getline(text, line);) {
    if (line.starts_with(mark)) return std::atol(line.c_str() + mark.size());
  }
  return std::nullopt;
}

// What one program's run gave: its memory once settled and its CPU over the window after it.
struct Figures {
  bool ran = false;
  Memory memory;
  double cpu_s = 0;
  double window_s = 0;
  long switches = 0;
  double cpu_share() const { return window_s > 0 ? cpu_s / window_s : 0; }
  // The kernel's accounting unit, as `top` and /proc count CPU time.
  double ticks_a_minute() const {
    return window_s > 0 ? cpu_s * static_cast<double>(sysconf(_SC_CLK_TCK)) * 60.0 / window_s : 0;
  }
};

// One program started for a measurement, in a work folder of its own: with a game, its own
// signed-in account, fake tracker and fake Discord.
struct Run {
  std::string program;
  std::string label;
  fs::path work;
  std::optional<test_support::FakeTracker> tracker;
  std::optional<test_support::FakeDiscord> discord;
  pid_t pid = 0;
  Clock::time_point started;
  std::optional<long> first;  // ms from the start to the page's first status call
  struct Member {
    int pid;
    std::string name;
    Memory memory;
    double cpu_before_s;
    std::map<int, long> switches_before;
    std::map<int, ThreadUse> threads_before;
  };
  std::vector<Member> members;
  Figures figures;

  bool alive() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

bool start_run(Run& run, bool with_game) {
  char pattern[] = "/tmp/korvalen-footprint-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  run.work = pattern;
  fs::create_directories(run.work / "home/.local/share");
  fs::create_directories(run.work / "runtime");
  fs::permissions(run.work / "runtime", fs::perms::owner_all);
  const fs::path data_dir = run.work / "home/.local/share/ro.vovuvizedarizod.ivozuz";

  // The fixtures find their folders the way the client does, through this process's environment.
  setenv("HOME", (run.work / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (run.work / "home/.local/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (run.work / "runtime").c_str(), 1);

  std::string site_url;
  if (with_game) {
    if (!write_signed_in_state(data_dir)) return false;
    run.tracker.emplace();
    script_tracker(*run.tracker);
    site_url = run.tracker->base_url();
    run.discord.emplace(platform::default_system());
  }

  auto env = client_environment(run.work, site_url);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string client = run.program;
  char* argv[] = {client.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, (run.work / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  run.started = Clock::now();
  int error = posix_spawn(&run.pid, client.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    run.pid = 0;
    std::fprintf(stderr, "cannot start %s: %s\n", client.c_str(), std::strerror(error));
    return false;
  }
  return true;
}

void stop_run(Run& run, const Options& options) {
  if (run.pid > 0 && run.alive()) {
    kill(run.pid, SIGTERM);
    waitpid(run.pid, nullptr, 0);
  }
  run.pid = 0;
  std::error_code ignored;
  if (options.keep)
    std::printf("work folder kept: %s\n", run.work.c_str());
  else
    fs::remove_all(run.work, ignored);
}

// Reads the memory of a run's processes once it has settled and keeps their CPU counters.
void read_settled(Run& run, const Options& options) {
  auto own = family(run.pid);
  Memory& total = run.figures.memory;
  for (int member : own) {
    auto stat = proc_stat(member);
    auto memory = memory_of(member);
    if (!stat || !memory) continue;
    run.members.push_back(
        {member, stat->name, *memory, stat->cpu_s, switches_by_thread(member), threads_of(member)});
    total.pss += memory->pss;
    total.rss += memory->rss;
    total.private_kib += memory->private_kib;
  }
  auto mb = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("PSS %.0f s after the first status (RSS, private):\n", options.settle_s);
  for (const auto& m : run.members)
    std::printf("  %-22s %8.1f MB  (%6.1f, %6.1f)\n", m.name.c_str(), mb(m.memory.pss),
                mb(m.memory.rss), mb(m.memory.private_kib));
  std::printf("  %-22s %8.1f MB  (%6.1f, %6.1f)\n", "total", mb(total.pss), mb(total.rss),
              mb(total.private_kib));
  if (options.mappings) {
    for (const auto& m : run.members) print_mappings(m.pid, m.name);
  }
  if (int others = foreign_web_processes(own); others > 0)
    std::printf("  (%d processes of other programs map the web engine: PSS reads low)\n", others);
}

// One line of a memory trend: each process's private memory, then the family's PSS and private
// memory. A process's heap is private, so its growth shows there whole; what else runs moves
// the level (the pages of a library that no other process maps are private too), not the trend.
void print_sample(const Run& run, double at_s) {
  auto mb = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::string line;
  Memory total;
  for (const auto& m : run.members) {
    auto memory = memory_of(m.pid);
    if (!memory) continue;
    line += fmt::format("  {} {:.1f}", m.name, mb(memory->private_kib));
    total.pss += memory->pss;
    total.private_kib += memory->private_kib;
  }
  std::printf("%7.0f s  %-12s PSS %6.1f MB, private %6.1f MB:%s\n", at_s, run.label.c_str(),
              mb(total.pss), mb(total.private_kib), line.c_str());
}

void print_cpu(Run& run, const Options& options) {
  Figures& figures = run.figures;
  std::printf("%s: CPU over the %.0f s after settling (share of one core; wake-ups a second):\n",
              run.label.c_str(), figures.window_s);
  for (const auto& m : run.members) {
    auto stat = proc_stat(m.pid);
    if (!stat) {
      std::printf("  %-22s   ended\n", m.name.c_str());
      continue;
    }
    double used = stat->cpu_s - m.cpu_before_s;
    long switches = switches_between(m.switches_before, switches_by_thread(m.pid));
    figures.cpu_s += used;
    figures.switches += switches;
    std::printf("  %-22s %7.2f %%  %7.1f\n", m.name.c_str(), 100.0 * used / figures.window_s,
                static_cast<double>(switches) / figures.window_s);
    if (options.threads)
      print_threads(m.threads_before, m.switches_before, m.pid, figures.window_s);
  }
  std::printf("  %-22s %7.2f %%  %7.1f  (%.0f ticks a minute)\n", "total",
              100.0 * figures.cpu_share(), static_cast<double>(figures.switches) / figures.window_s,
              figures.ticks_a_minute());
  if (run.tracker)
    std::printf("tracker requests: %zu, Discord frames: %zu\n", run.tracker->requests().size(),
                run.discord->frames().size());
}

// Starts each program in a work folder of its own, all at once (with `game`, all beside the one
// game), lets them settle, reads their families' memory, and their CPU over the window that
// follows (with --every, their memory too, every so many seconds); prints each process.
std::vector<Figures> measure(const std::vector<std::pair<std::string, std::string>>& programs,
                             bool with_game, const Options& options) {
  std::vector<std::unique_ptr<Run>> runs;
  std::optional<test_support::TelemetryWriter> game;
  std::optional<Drive> drive;
  if (with_game) {
    game.emplace("Local\\SCSTelemetry");
    drive.emplace(*game);
  }
  auto started = Clock::now();
  auto seconds_since_start = [&] {
    return std::chrono::duration<double>(Clock::now() - started).count();
  };
  auto all_alive = [&] {
    return std::all_of(runs.begin(), runs.end(), [](const auto& run) { return run->alive(); });
  };
  // Sleeps until `until` seconds after the start, driving the truck every 250 ms meanwhile.
  auto pass_time = [&](double until) {
    while (seconds_since_start() < until && all_alive()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (drive) drive->step(0.25);
    }
  };
  auto figures = [&] {
    std::vector<Figures> out;
    for (const auto& run : runs) out.push_back(run->figures);
    return out;
  };
  auto stop_all = [&] {
    for (auto& run : runs) stop_run(*run, options);
  };

  for (const auto& [program, label] : programs) {
    auto run = std::make_unique<Run>();
    run->program = program;
    run->label = label;
    bool started_run = start_run(*run, with_game);
    runs.push_back(std::move(run));
    if (!started_run) {
      stop_all();
      return figures();
    }
  }

  // The figures are of windows that show their page: the settling starts once every page has
  // asked for its first status, however long a loaded machine takes to get there.
  auto all_asked = [&] {
    for (auto& run : runs) {
      if (!run->first) run->first = first_status_ms(run->work / "stderr");
      if (!run->first) return false;
    }
    return true;
  };
  while (!all_asked() && seconds_since_start() < options.page_deadline_s && all_alive())
    pass_time(seconds_since_start() + 0.25);
  if (all_asked()) pass_time(seconds_since_start() + options.settle_s);
  for (auto& run : runs) {
    std::printf("%s%s, load average %s\n", run->label.c_str(), with_game ? " with a game" : " idle",
                load_average().c_str());
    if (!run->first) {
      std::printf("first get_status: none after %.0f s\n", seconds_since_start());
      std::fprintf(stderr, "%s: the page never asked for a status; its standard error:\n%s\n",
                   run->label.c_str(), read_text(run->work / "stderr").c_str());
      stop_all();
      return figures();
    }
    std::printf("first get_status: %ld ms after the start\n", *run->first);
    read_settled(*run, options);
  }

  double window_start = seconds_since_start();
  if (options.every_s > 0) {
    std::printf("memory every %.0f s of the window:\n", options.every_s);
    for (double at = 0; at < options.window_s && all_alive(); at += options.every_s) {
      pass_time(window_start + at);
      for (const auto& run : runs) print_sample(*run, seconds_since_start() - window_start);
      std::fflush(stdout);
    }
  }
  pass_time(window_start + options.window_s);
  if (options.every_s > 0) {
    for (const auto& run : runs) print_sample(*run, seconds_since_start() - window_start);
  }
  for (auto& run : runs) {
    run->figures.window_s = seconds_since_start() - window_start;
    print_cpu(*run, options);
  }
  std::printf("load average at the end %s\n\n", load_average().c_str());
  std::fflush(stdout);

  for (auto& run : runs) {
    run->figures.ran = run->alive();
    if (!run->figures.ran)
      std::fprintf(stderr, "%s ended early; its standard error:\n%s\n", run->label.c_str(),
                   read_text(run->work / "stderr").c_str());
  }
  stop_all();
  return figures();
}

// The client's figures as multiples of the bare window's, which runs the same engine with the
// same settings and a page that does next to nothing: the engine's own floor on this machine.
void print_ratios(int round, const Figures& bare, const Figures& client, bool with_game) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf(
      "round %d: client/bare window: PSS %.2fx (%.1f / %.1f MB), %s CPU %.2fx the bare window's "
      "idle (%.0f / %.0f ticks a minute, client %.2f %% of a core), wake-ups %.2fx\n",
      round, ratio(static_cast<double>(client.memory.pss), static_cast<double>(bare.memory.pss)),
      static_cast<double>(client.memory.pss) / 1024.0,
      static_cast<double>(bare.memory.pss) / 1024.0, with_game ? "with a game" : "idle",
      ratio(client.cpu_s / client.window_s, bare.cpu_s / bare.window_s), client.ticks_a_minute(),
      bare.ticks_a_minute(), 100.0 * client.cpu_share(),
      ratio(static_cast<double>(client.switches) / client.window_s,
            static_cast<double>(bare.switches) / bare.window_s));
  std::fflush(stdout);
}

int run(const Options& options) {
  std::vector<std::pair<Figures, Figures>> rounds;
  for (int round = 1; round <= options.rounds; ++round) {
    Figures bare;
    // The two alternate, so that whatever else the machine does weighs on both alike.
    if (!options.bare.empty()) {
      auto measured =
          measure({{options.bare, fmt::format("bare window (round {})", round)}}, false, options);
      bare = measured.empty() ? Figures{} : measured.front();
      if (!bare.ran) return 1;
    }
    std::vector<std::pair<std::string, std::string>> programs{
        {options.client, fmt::format("korvalen (round {})", round)}};
    if (!options.beside.empty())
      programs.emplace_back(options.beside, fmt::format("beside (round {})", round));
    auto measured = measure(programs, options.game, options);
    if (measured.size() != programs.size() ||
        !std::all_of(measured.begin(), measured.end(), [](const Figures& f) { return f.ran; }))
      return 1;
    const Figures& client = measured.front();
    if (!options.bare.empty()) {
      print_ratios(round, bare, client, options.game);
      rounds.emplace_back(bare, client);
    }
  }
  if (rounds.size() > 1) {
    std::printf("every round:\n");
    for (std::size_t i = 0; i < rounds.size(); ++i)
      print_ratios(static_cast<int>(i + 1), rounds[i].first, rounds[i].second, options.game);
  }
  return 0;
}

}  // namespace
}  // namespace korvalen::bench

int main(int argc, char** argv) {
  auto options = korvalen::bench::parse(argc, argv);
  if (!options) {
    std::fprintf(
        stderr,
        "usage: footprint_bench CLIENT [--game] [--bare PROGRAM] [--beside PROGRAM] [--rounds N] "
        "[--settle SECONDS] [--window SECONDS] [--every SECONDS] [--keep] [--mappings] "
        "[--threads]\n");
    return 2;
  }
  return korvalen::bench::run(*options);
}
