// The Windows test host: a small program that plays the game for korvalen_plugin.dll under Wine.
// It hands the real DLL an initialisation record with a log function that records lines, fires
// the events, and checks the log and the files. For the profiles it describes its own executable
// (its real time stamp and size, the offsets of its own globals, tables and functions), once
// right and once with wrong offsets that its own signatures find again.
//
//   korvalen_plugin_game_test <korvalen_plugin.dll> <core_ets2mp.dll>

// windows.h first: the other Windows headers depend on it.
// clang-format off
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// ---- what the plugin is told about, in this program's own image ---------------------------

extern "C" {
// The game functions the plugin may call: small stubs (the take with distinctive first bytes,
// jumped over) that go on to the recording functions further down.
void korvalen_host_take();
void korvalen_host_prepare();
void korvalen_host_is_ready();
void korvalen_host_finish();
void korvalen_host_release();
// Never called; it exists only so its reference instructions are present in the image for the
// plugin's signature search.
void korvalen_host_references();

// The economy pointer: a writable global.
void* volatile korvalen_host_economy = nullptr;

// Class tables: read-only data starting with a function pointer.
using Method = void (*)();
// const at namespace scope has internal linkage unless it is declared extern. These declarations
// give the tables external names that the asm block's rip-relative leaq can refer to.
extern const Method korvalen_host_economy_table[2];
extern const Method korvalen_host_offer_table[2];
extern const Method korvalen_host_cargo_table[2];
extern const Method korvalen_host_variant_table[2];
extern const Method korvalen_host_definition_table[2];
// 58 slots of 8 bytes; index 52 is 52*8 = 0x1a0, the first of the slots filled near the end.
extern const Method korvalen_host_place_table[58];
extern const unsigned char korvalen_host_take_callback[16];

const Method korvalen_host_economy_table[2] = {&korvalen_host_prepare, &korvalen_host_finish};
const Method korvalen_host_offer_table[2] = {&korvalen_host_prepare, &korvalen_host_finish};
const Method korvalen_host_cargo_table[2] = {&korvalen_host_prepare, &korvalen_host_finish};
const Method korvalen_host_variant_table[2] = {&korvalen_host_prepare, &korvalen_host_finish};
const Method korvalen_host_definition_table[2] = {&korvalen_host_prepare, &korvalen_host_finish};
const Method korvalen_host_place_table[58] = {&korvalen_host_prepare,
                                              &korvalen_host_finish,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              &korvalen_host_prepare,   // 0x1a0
                                              &korvalen_host_is_ready,  // 0x1a8
                                              &korvalen_host_finish,    // 0x1b0
                                              nullptr,
                                              &korvalen_host_release,  // 0x1c0
                                              nullptr};
// Sixteen bytes whose first byte is zero and whose remaining bytes are readable text, all in
// read-only data.
const unsigned char korvalen_host_take_callback[16] = {0, 'c', 'a', 'l', 'l', 'b', 'a', 'c', 'k'};
}

// Reference instructions with marker bytes behind them, so each signature matches once.
asm(R"(
    .text
    .globl korvalen_host_references
korvalen_host_references:
    movq korvalen_host_economy(%rip), %r14
    .byte 0x0f, 0x0b, 0x4b, 0x01
    leaq korvalen_host_economy_table(%rip), %rax
    .byte 0x0f, 0x0b, 0x4b, 0x02
    leaq korvalen_host_offer_table(%rip), %rax
    .byte 0x0f, 0x0b, 0x4b, 0x03
    leaq korvalen_host_cargo_table(%rip), %rax
    .byte 0x0f, 0x0b, 0x4b, 0x04
    leaq korvalen_host_variant_table(%rip), %rax
    .byte 0x0f, 0x0b, 0x4b, 0x05
    leaq korvalen_host_definition_table(%rip), %rax
    .byte 0x0f, 0x0b, 0x4b, 0x06
    leaq korvalen_host_place_table(%rip), %rax
    .byte 0x0f, 0x0b, 0x4b, 0x07
    leaq korvalen_host_take_callback(%rip), %rsi
    .byte 0x0f, 0x0b, 0x4b, 0x08
    ret
    .globl korvalen_host_take
korvalen_host_take:
    .byte 0xeb, 0x0e, 0x4b, 0x4f, 0x52, 0x56, 0x41, 0x4c, 0x45, 0x4e, 0x54, 0x41, 0x4b, 0x45, 0x0f, 0x0b
    jmp korvalen_host_take_call
    .globl korvalen_host_prepare
korvalen_host_prepare:
    jmp korvalen_host_prepare_call
    .globl korvalen_host_is_ready
korvalen_host_is_ready:
    jmp korvalen_host_is_ready_call
    .globl korvalen_host_finish
korvalen_host_finish:
    jmp korvalen_host_finish_call
    .globl korvalen_host_release
korvalen_host_release:
    jmp korvalen_host_release_call
)");

namespace {

// ---- the game's side of the plugin interface -------------------------------------------------

using LogFunction = void (*)(std::int32_t, const char*);
using EventCallback = void (*)(std::uint32_t, const void*, void*);
using RegisterForEvent = std::int32_t (*)(std::uint32_t, EventCallback, void*);
// The five fields the host fills in; the log and registration pointers route everything the plugin
// reports into the recorders below.
struct InitRecord {
  const char* game_name;
  const char* game_id;
  std::uint64_t game_version;
  LogFunction log;
  RegisterForEvent register_for_event;
};
using Init = std::int32_t (*)(std::uint32_t, const void*);
using Shutdown = void (*)();

// Holds every log line since the last load or clear; check prints them all when a check fails.
std::vector<std::string> lines;
// One slot per event id below 5; fire can only reach events that were registered here.
EventCallback callbacks[5] = {};
std::vector<std::uint32_t> registered;

void record_line(std::int32_t type, const char* text) {
  // Type-0 lines are stored bare and others are prefixed, so logged() with plain text matches only
  // type-0 messages.
  lines.push_back((type == 0 ? "" : "(type " + std::to_string(type) + ") ") + text);
}
std::int32_t record_registration(std::uint32_t event, EventCallback callback, void*) {
  registered.push_back(event);
  // Larger ids are still recorded in `registered` but get no callback slot.
  if (event < 5) callbacks[event] = callback;
  return 0;
}

int failures = 0;
int checks = 0;
// Counts every check. On failure it prints the message and then the whole log, so the cause is
// visible without a debugger.
void check(bool ok, const std::string& what) {
  ++checks;
  if (!ok) {
    ++failures;
    std::printf("FAIL: %s\n", what.c_str());
    for (const auto& l : lines) std::printf("    log: %s\n", l.c_str());
  }
}
bool logged(const std::string& text) {
  for (const auto& l : lines) {
    if (l == text) return true;
  }
  return false;
}
bool logged_prefix(const std::string& text) {
  for (const auto& l : lines) {
    // rfind(text, 0) == 0 is a starts-with test.
    if (l.rfind(text, 0) == 0) return true;
  }
  return false;
}

struct Plugin {
  HMODULE module = nullptr;
  Init init = nullptr;
  Shutdown shutdown = nullptr;
};

std::wstring dll_path;

// Each scenario loads the library afresh: a reload starts the plugin from scratch.
Plugin load() {
  // Global recorders are reset first, so each scenario sees only its own lines, registrations and
  // callbacks.
  lines.clear();
  registered.clear();
  for (auto& c : callbacks) c = nullptr;
  Plugin p;
  p.module = LoadLibraryW(dll_path.c_str());
  if (p.module == nullptr) return p;
  // GetProcAddress gives FARPROC, which is cast through void* to the export's type. A missing
  // export stays null, and wmain stops after the first scenario checks.
  p.init = reinterpret_cast<Init>(
      reinterpret_cast<void*>(GetProcAddress(p.module, "scs_telemetry_init")));
  p.shutdown = reinterpret_cast<Shutdown>(
      reinterpret_cast<void*>(GetProcAddress(p.module, "scs_telemetry_shutdown")));
  return p;
}
void unload(Plugin& p) {
  // shutdown runs before FreeLibrary, while the plugin's code is still mapped; p is then reset to
  // empty.
  if (p.shutdown) p.shutdown();
  FreeLibrary(p.module);
  p = {};
}
std::int32_t init(Plugin& p, const char* id) {
  InitRecord record{"Game", id, 0, &record_line, &record_registration};
  return p.init(0x00010000, &record);
}
void fire(std::uint32_t event) {
  // Events without a registered callback are ignored; `event` must be below 5.
  if (callbacks[event]) callbacks[event](event, nullptr, nullptr);
}

std::string hex(std::uint64_t v, int width = 0) {
  char buffer[32];
  // "%0*llx" pads with zeros to `width`: hex(0x5f, 8) gives "0000005f", and width 0 gives "5f".
  std::snprintf(buffer, sizeof buffer, "%0*llx", width, static_cast<unsigned long long>(v));
  return buffer;
}
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the game functions' recording side and the fake economy ------------------------------------

struct GameCall {
  std::string name;
  std::vector<std::uint64_t> args;
};
std::vector<GameCall> game_calls;
// The value is_ready returns. At 0 the plugin must keep waiting before the take.
std::uint8_t ready_answer = 0;
// Records the eight bytes the take received behind its callback pointer, to compare with the
// callback object's address.
std::uint64_t seen_callback = 0;

}  // namespace

extern "C" {
// The asm stubs jump here without touching registers or stack, so the plugin's arguments arrive
// unchanged.
void korvalen_host_prepare_call(std::uint64_t place, std::uint64_t zero) {
  game_calls.push_back({"prepare", {place, zero}});
}
std::uint8_t korvalen_host_is_ready_call(std::uint64_t place) {
  game_calls.push_back({"is_ready", {place}});
  return ready_answer;
}
void korvalen_host_finish_call(std::uint64_t place) {
  game_calls.push_back({"finish", {place}});
}
void korvalen_host_release_call(std::uint64_t place) {
  game_calls.push_back({"release", {place}});
}
std::uint8_t korvalen_host_take_call(std::uint64_t economy, std::uint64_t company,
                                     std::uint64_t offer, const std::uint64_t* callback,
                                     std::uint32_t zero) {
  // Dereferences `callback`, so the plugin must pass the address of a cell holding a value.
  seen_callback = *callback;
  game_calls.push_back({"take", {economy, company, offer, zero}});
  return 1;
}
}

namespace {

// Game objects as zeroed blocks with fields at the game's offsets.
struct FakeEconomy {
  std::vector<std::vector<std::uint8_t>> blocks;

  // Reserves size+16 zeroed bytes and rounds up to 16, so a buffer starting at ...08 yields ...10.
  // Moving the outer vector moves inner buffers without copying, so earlier addresses stay valid.
  std::uint64_t block(std::size_t size) {
    blocks.emplace_back(size + 16, 0);
    return (reinterpret_cast<std::uint64_t>(blocks.back().data()) + 15) / 16 * 16;
  }
  template <typename T>
  static void put(std::uint64_t at, T value) {
    std::memcpy(reinterpret_cast<void*>(at), &value, sizeof value);
  }
  template <typename T>
  static T get(std::uint64_t at) {
    T value{};
    std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
    return value;
  }
  // The game's base-38 identifier of a lower-case word.
  static std::uint64_t token(const std::string& text) {
    std::uint64_t value = 0;
    // Digits go from the last character to the first, with 'a' as 11. For "ab": 'b' gives 12, then
    // 12*38+11 = 467.
    for (auto c = text.rbegin(); c != text.rend(); ++c) value = value * 38 + 11 + (*c - 'a');
    return value;
  }
  static std::uint64_t address(const void* p) { return reinterpret_cast<std::uint64_t>(p); }

  // Members are initialised in declaration order before the constructor body, so the blocks exist
  // when it fills them.
  std::uint64_t economy = block(0x38);
  std::uint64_t companies = block(8 * 8);

  // The economy holds its class table at +0, the companies array at +0x28 and a count at +0x30
  // that starts at zero. The array has room for eight companies.
  FakeEconomy() {
    put(economy, address(korvalen_host_economy_table));
    put(economy + 0x28, companies);
  }
  std::uint64_t company(const std::string& name, const std::string& city) {
    // The place gets the place table, the city token at 0x48 and the name token at 0xb8. The
    // company links the place at 0x10 and its offers at 0x80, with their count at 0x88.
    const std::uint64_t place = block(0xd0), company = block(0x90), offers = block(8 * 8);
    put(place, address(korvalen_host_place_table));
    put(place + 0x48, token(city));
    put(place + 0xb8, token(name));
    put(company + 0x10, place);
    put(company + 0x80, offers);
    const auto count = get<std::uint64_t>(economy + 0x30);
    // Appends at index `count` and bumps the count, so companies keep their creation order.
    put(companies + count * 8, company);
    put(economy + 0x30, count + 1);
    return company;
  }
  std::uint64_t object(const void* table) {
    const std::uint64_t object = block(0x48);
    put(object, address(table));
    // The +8 field starts at 1 so the economy scenario can see the plugin raise it to 2.
    put(object + 0x8, std::uint32_t{1});
    return object;
  }
  std::uint64_t cargo(const std::string& name) {
    // The name is stored out of line at 0x38 with its length at 0x40, with no terminator.
    const std::uint64_t cargo = block(0xe8), text = block(name.size());
    std::memcpy(reinterpret_cast<void*>(text), name.data(), name.size());
    put(cargo, address(korvalen_host_cargo_table));
    put(cargo + 0x8, std::uint32_t{1});
    put(cargo + 0x38, text);
    put(cargo + 0x40, static_cast<std::uint32_t>(name.size()));
    return cargo;
  }
  std::uint64_t offer(std::uint64_t company, const std::string& destination, std::uint64_t cargo) {
    const std::uint64_t offer = block(0xd8);
    put(offer, address(korvalen_host_offer_table));
    // The destination is stored inside the offer at 0x28, with a pointer to it at 0x18 and its
    // length at 0x20. The zero fill lets the test read it back as a C string.
    std::memcpy(reinterpret_cast<void*>(offer + 0x28), destination.data(), destination.size());
    put(offer + 0x18, offer + 0x28);
    put(offer + 0x20, static_cast<std::uint32_t>(destination.size()));
    put(offer + 0x48, std::uint32_t{1000});
    put(offer + 0x4c, std::uint32_t{2});
    put(offer + 0x58, cargo);
    put(offer + 0xcc, std::uint32_t{7});
    put(offer + 0xd0, 0.5f);
    const std::uint64_t offers = get<std::uint64_t>(company + 0x80);
    const auto count = get<std::uint64_t>(company + 0x88);
    // Appends to the company's offers array, like companies in the economy.
    put(offers + count * 8, offer);
    put(company + 0x88, count + 1);
    return offer;
  }
};

// ---- this program's own image as a profile -----------------------------------------------------

struct Own {
  std::uint32_t timestamp = 0, size = 0;
  std::vector<std::pair<std::string, std::uint64_t>> offsets;  // byte order of the names
  std::string take_start;
};

// Reads the running module's own PE headers, so the profile describes exactly the executable the
// plugin inspects.
Own describe_self() {
  auto base = reinterpret_cast<std::uint64_t>(GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  Own own;
  own.timestamp = nt->FileHeader.TimeDateStamp;
  own.size = nt->OptionalHeader.SizeOfImage;
  auto off = [&](const volatile void* p) {
    // Each offset is the symbol's address minus the module base.
    return reinterpret_cast<std::uint64_t>(const_cast<const void*>(p)) - base;
  };
  auto fn = [&](void (*f)()) { return reinterpret_cast<std::uint64_t>(f) - base; };
  own.offsets = {
      {"cargo_table", off(korvalen_host_cargo_table)},
      {"definition_table", off(korvalen_host_definition_table)},
      {"economy", off(&korvalen_host_economy)},
      {"economy_table", off(korvalen_host_economy_table)},
      {"finish", fn(&korvalen_host_finish)},
      {"is_ready", fn(&korvalen_host_is_ready)},
      {"offer_table", off(korvalen_host_offer_table)},
      {"place_table", off(korvalen_host_place_table)},
      {"prepare", fn(&korvalen_host_prepare)},
      {"release", fn(&korvalen_host_release)},
      {"take", fn(&korvalen_host_take)},
      {"take_callback", off(korvalen_host_take_callback)},
      {"variant_table", off(korvalen_host_variant_table)},
  };
  auto take = reinterpret_cast<const unsigned char*>(reinterpret_cast<void*>(&korvalen_host_take));
  // Formats the stub's first 16 bytes in the same spaced two-digit hex form the profile stores.
  for (int i = 0; i < 16; ++i) own.take_start += (i ? " " : "") + hex(take[i], 2);
  return own;
}

// `shift` is added to every offset. 0 gives a correct profile; 0x10 moves each position 16 bytes
// off, so only the signatures can find them.
std::string profile_json(const Own& own, const std::string& version, std::uint64_t shift) {
  std::string out = "{\n  \"jeu\": \"ETS2\",\n  \"version\": \"" + version + "\",\n";
  out += "  \"exe\": {\"timestamp\": " + std::to_string(own.timestamp) +
         ", \"size\": " + std::to_string(own.size) + "},\n  \"adresses\": {";
  for (std::size_t i = 0; i < own.offsets.size(); ++i) {
    out += (i ? ", " : "") +
           ("\"" + own.offsets[i].first + "\": \"0x" + hex(own.offsets[i].second + shift) + "\"");
  }
  out += "},\n  \"take_debut\": \"" + own.take_start + "\",\n  \"signatures\": {\n";
  // Each pattern is one instruction in the asm block with its displacement wildcarded, plus the
  // marker bytes after it, so it matches at one place only.
  const char* references[][2] = {
      {"economy", "4c 8b 35 ? ? ? ? 0f 0b 4b 01"},
      {"economy_table", "48 8d 05 ? ? ? ? 0f 0b 4b 02"},
      {"offer_table", "48 8d 05 ? ? ? ? 0f 0b 4b 03"},
      {"cargo_table", "48 8d 05 ? ? ? ? 0f 0b 4b 04"},
      {"variant_table", "48 8d 05 ? ? ? ? 0f 0b 4b 05"},
      {"definition_table", "48 8d 05 ? ? ? ? 0f 0b 4b 06"},
      {"place_table", "48 8d 05 ? ? ? ? 0f 0b 4b 07"},
      {"take_callback", "48 8d 35 ? ? ? ? 0f 0b 4b 08"},
  };
  for (const auto& r : references) {
    out += std::string("    \"") + r[0] + "\": {\"kind\": \"reference\", \"pattern\": \"" + r[1] +
           "\"},\n";
  }
  // The take's signature is the stub's first 14 bytes, of kind "debut".
  out +=
      "    \"take\": {\"kind\": \"debut\", \"pattern\": \"eb 0e 4b 4f 52 56 41 4c 45 4e 54 41 4b "
      "45\"}\n";
  out += "  }\n}\n";
  return out;
}

fs::path documents() {
  PWSTR path = nullptr;
  fs::path out;
  // On failure `out` stays empty; freeing the path covers both outcomes.
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::printf("usage: korvalen_plugin_game_test <plugin dll> <core_ets2mp.dll>\n");
    return 2;
  }
  dll_path = argv[1];
  // The whole game folder is removed before any scenario runs, so no profile or settings from
  // earlier runs can affect the results.
  const fs::path ets2 = documents() / "Euro Truck Simulator 2";
  const fs::path profiles = ets2 / "korvalen-profils";
  check(!documents().empty(), "the Documents folder is known");
  fs::remove_all(ets2);
  const Own own = describe_self();
  // Whole mebibytes by integer division: 3,500,000 bytes gives 3.
  const std::string size_line =
      "[korvalen] code du jeu : " + std::to_string(own.size / 1048576) + " Mo";

  {  // No record: nothing at all.
    Plugin p = load();
    check(p.module && p.init && p.shutdown, "the DLL loads with both exports");
    if (!p.module || !p.init || !p.shutdown) return 1;
    // A null record must return 0 without logging or registering anything.
    check(p.init(0, nullptr) == 0 && lines.empty() && registered.empty(),
          "a null record does nothing");
    unload(p);
  }
  {  // An unknown game: no folder, no profile, events still registered in order.
    Plugin p = load();
    check(init(p, "eut3") == 0, "init gives the success code");
    check(logged(size_line), "the executable's size is logged");
    check(logged("[korvalen] base_ctrl : signature absente (autre version du jeu ?)"),
          "the probe is logged");
    check(logged_prefix("[korvalen] version du jeu non prise en charge (exécutable du 0x" +
                        hex(own.timestamp) + ", " + std::to_string(own.size) +
                        " octets) : aucun profil pour ce jeu"),
          "no profile for an unknown game");
    // The missing-folder line must be the last one logged.
    check(lines.back() ==
              "[korvalen] dossier du jeu introuvable : les demandes du client ne seront pas lues",
          "no game folder for an unknown game");
    // Exactly three events, registered in this order.
    check(registered == std::vector<std::uint32_t>({2, 3, 4}), "events 2, 3 and 4 are registered");
    unload(p);
  }
  {  // ATS has no compiled-in profile; its folder is found.
    Plugin p = load();
    init(p, "ats");
    check(logged_prefix("[korvalen] version du jeu non prise en charge") &&
              logged_prefix("[korvalen] version du jeu non prise en charge") &&
              !logged("[korvalen] dossier du jeu introuvable : les demandes du client ne seront "
                      "pas lues"),
          "ATS: folder found, no profile");
    unload(p);
  }
  {  // ETS2 with a profile of this very executable: recognised.
    // The unshifted profile is removed afterwards, so later scenarios must rely on signatures or
    // on the saved file.
    write(profiles / "hote.json", profile_json(own, "hote", 0));
    Plugin p = load();
    init(p, "eut2");
    check(logged("[korvalen] profil ETS2 hote (reconnu)"),
          "a profile of the running build is recognised");
    unload(p);
    fs::remove(profiles / "hote.json");
  }
  // The saved file name carries the time stamp as eight hex digits, zero-padded.
  const fs::path saved = profiles / ("ets2-" + hex(own.timestamp, 8) + ".json");
  {  // Wrong offsets: the signatures find them again and the result is saved.
    write(profiles / "faux.json", profile_json(own, "faux", 0x10));
    Plugin p = load();
    init(p, "eut2");
    check(
        logged("[korvalen] profil ETS2 retrouvée depuis faux (adresses retrouvées par signatures)"),
        "wrong offsets are found again by signatures");
    check(logged_prefix("[korvalen] profil retrouvé enregistré dans ") && fs::exists(saved),
          "the re-found profile is saved as ets2-<time stamp>.json");
    std::string text = read(saved);
    // Each saved offset must be the real, unshifted one.
    for (const auto& [name, offset] : own.offsets) {
      check(text.find("\"" + name + "\": \"0x" + hex(offset) + "\"") != std::string::npos,
            "the saved profile holds the real " + name);
    }
    check(text.find("\"take_debut\": \"" + own.take_start + "\"") != std::string::npos,
          "the saved profile holds the take's first bytes");
    // Line feeds only, and the first key on its own indented line.
    check(text.find("\r") == std::string::npos && text.find("\n  \"jeu\"") != std::string::npos,
          "the saved profile is pretty with line feeds");
    unload(p);
    fs::remove(profiles / "faux.json");
  }
  {  // The next load recognises the saved profile directly.
    // faux.json was removed, so the profile recognised here can only be the saved one.
    Plugin p = load();
    init(p, "eut2");
    check(logged("[korvalen] profil ETS2 retrouvée depuis faux (reconnu)"),
          "the saved profile is recognised");
    unload(p);
  }
  {  // TruckersMP: blocked, requests refused, frame ends throttled; the settings file unblocks.
    HMODULE truckersmp = LoadLibraryW(argv[2]);
    check(truckersmp != nullptr, "the stand-in TruckersMP module loads");
    Plugin p = load();
    init(p, "eut2");
    const std::string notice =
        "[korvalen] TruckersMP détecté : protection active, le plugin ne touche pas au jeu";
    // The notice must be the only line: no size, probe or profile lines.
    check(lines == std::vector<std::string>({notice}), "blocked at init: only the notice");

    const fs::path request = ets2 / "korvalen-mission.txt";
    const fs::path result = ets2 / "korvalen-mission-result.txt";
    lines.clear();
    write(request, "m-1 calais lyon - - - - -\n");
    const auto first_fired = std::chrono::steady_clock::now();
    fire(2);
    // The request is consumed and the result file replaced in one handled event.
    check(!fs::exists(request) && read(result) ==
                                      "m-1 refused TruckersMP est lancé et la protection "
                                      "TruckersMP est active : le plugin "
                                      "ne touche pas au jeu en multijoueur\n",
          "a handled frame end refuses the request");
    check(lines ==
              std::vector<std::string>({"[korvalen] mission m-1 refusée : TruckersMP est lancé"}),
          "the refusal is logged, the notice is not repeated");
    write(request, "m-2 calais lyon - - - - -\n");
    Sleep(300);
    // The plugin's half second counts from when it handled the first frame end, which is after
    // `first_fired`: only a frame end fired within half a second of that shows the throttle. On
    // a loaded machine the steps above can take longer, and then there is nothing to check.
    const bool within_half_second = std::chrono::steady_clock::now() - first_fired <
                                    std::chrono::milliseconds(500);
    fire(2);
    if (within_half_second) check(fs::exists(request), "a frame end 0.3 s later is not handled");
    // Event 3 is handled regardless of the half-second limit.
    fire(3);
    check(!fs::exists(request) && read(result).rfind("m-2 refused ", 0) == 0,
          "a paused event is handled at once");

    // A reader that holds the result file open without letting it be replaced (as most programs
    // open a file) keeps the answer out of it; the answer waits and arrives at the next event.
    HANDLE reader = CreateFileW(result.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The share mode lacks FILE_SHARE_DELETE, so the result file cannot be replaced while this
    // handle is open.
    check(reader != INVALID_HANDLE_VALUE, "the result file opens for reading");
    write(request, "m-3 calais lyon - - - - -\n");
    fire(3);
    // While the handle is open, the result still holds m-2's answer.
    const bool kept_out = read(result).rfind("m-2 refused ", 0) == 0;
    CloseHandle(reader);
    // After the handle closes, the next event delivers m-3's answer, and no .tmp file may remain.
    fire(3);
    check(kept_out && !fs::exists(request) && read(result).rfind("m-3 refused ", 0) == 0 &&
              !fs::exists(ets2 / "korvalen-mission-result.txt.tmp"),
          "an answer kept out by a reader reaches the result file at the next event");

    // The settings line ends in CRLF, so that form must be accepted.
    write(ets2 / "korvalen-reglages.txt", "truckersmp autoriser\r\n");
    lines.clear();
    fire(4);
    check(logged("[korvalen] profil ETS2 retrouvée depuis faux (reconnu)"),
          "allowed: the profile set-up runs at the next handled event");
    unload(p);
    FreeLibrary(truckersmp);
  }
  {  // The economy path: a request rewrites an offer, releases and prepares the company's
     // trailers, and the take follows once the preparation is over.
    FakeEconomy game;
    const auto calais = game.company("tesco", "calais");
    const auto place = FakeEconomy::get<std::uint64_t>(calais + 0x10);
    // Makes the plugin release the place before preparing again.
    FakeEconomy::put(place + 0xc4, std::uint32_t{0x2});  // trailers already prepared
    const auto source = game.offer(calais, "lidl.lyon", game.cargo("wood"));
    FakeEconomy::put(source + 0x98, std::uint64_t{1});
    const auto lyon = game.company("lidl", "lyon");
    const auto apples = game.cargo("apples");
    const auto variant = game.object(korvalen_host_variant_table);
    const auto trailer = game.object(korvalen_host_definition_table);
    const auto donor = game.offer(lyon, "tesco.calais", apples);
    // The donor's cargo, variant, trailer and units are what the request should move onto the
    // source offer.
    FakeEconomy::put(donor + 0x88, variant);
    FakeEconomy::put(donor + 0x90, trailer);
    FakeEconomy::put(donor + 0xcc, std::uint32_t{19});
    FakeEconomy::put(donor + 0xd0, 0.25f);
    game.company("carrefour", "paris");
    // This global is what the economy reference instruction points at; the plugin reads the
    // economy through it.
    korvalen_host_economy = reinterpret_cast<void*>(game.economy);

    Plugin p = load();
    init(p, "eut2");
    check(logged("[korvalen] profil ETS2 retrouvée depuis faux (reconnu)"),
          "economy: the profile is recognised");
    const fs::path request = ets2 / "korvalen-mission.txt";
    const fs::path result = ets2 / "korvalen-mission-result.txt";
    write(request, "m-5 calais paris apples - - 300 prendre\n");
    lines.clear();
    game_calls.clear();
    fire(3);
    check(read(result) == "m-5 ok tesco.calais carrefour.paris apples\n",
          "economy: the success line");
    check(logged("[korvalen] mission apples → carrefour.paris inscrite chez tesco.calais"),
          "economy: the success is logged");
    check(std::string(reinterpret_cast<const char*>(source + 0x28)) == "carrefour.paris" &&
              FakeEconomy::get<std::uint32_t>(source + 0x20) == 15,
          "economy: the destination is rewritten");
    check(FakeEconomy::get<std::uint64_t>(source + 0x58) == apples &&
              FakeEconomy::get<std::uint64_t>(source + 0x88) == variant &&
              FakeEconomy::get<std::uint64_t>(source + 0x90) == trailer &&
              FakeEconomy::get<std::uint32_t>(source + 0xcc) == 19 &&
              FakeEconomy::get<float>(source + 0xd0) == 0.25f,
          "economy: cargo, trailer and units come from the donor");
    // Each count went from 1 to 2: one holder added per object.
    check(FakeEconomy::get<std::uint32_t>(apples + 8) == 2 &&
              FakeEconomy::get<std::uint32_t>(variant + 8) == 2 &&
              FakeEconomy::get<std::uint32_t>(trailer + 8) == 2,
          "economy: each new holder is counted once");
    check(FakeEconomy::get<std::uint16_t>(source + 0x50) == 300, "economy: the request's distance");
    check(game_calls.size() == 2 && game_calls[0].name == "release" &&
              game_calls[0].args == std::vector<std::uint64_t>{place} &&
              game_calls[1].name == "prepare" &&
              game_calls[1].args == std::vector<std::uint64_t>{place, 0},
          "economy: the prepared trailers are released, then prepared again");

    game_calls.clear();
    fire(3);
    // With ready_answer 0 the take is held back, and is_ready is the second call.
    check(game_calls.size() == 2 && game_calls[1].name == "is_ready",
          "economy: the take waits for the preparation");
    game_calls.clear();
    lines.clear();
    ready_answer = 1;
    fire(3);
    // Once ready, finish comes before take. The take gets economy, company, offer and 0, and its
    // cell holds the callback object's address.
    check(game_calls.size() == 4 && game_calls[2].name == "finish" &&
              game_calls[3].name == "take" &&
              game_calls[3].args == std::vector<std::uint64_t>{game.economy, calais, source, 0} &&
              seen_callback == FakeEconomy::address(korvalen_host_take_callback),
          "economy: finished, then taken with economy, company, offer, callback cell and 0");
    check(logged("[korvalen] mission prise par le jeu"), "economy: the take is logged");
    unload(p);
    // Cleared so no later code sees this scenario's freed objects.
    korvalen_host_economy = nullptr;
  }
  {  // A save loaded between two events replaces the economy and frees its objects: the
     // preparation and the take planned in the old one are dropped, logged, and never reach
     // the game's functions.
    FakeEconomy game;
    const auto calais = game.company("tesco", "calais");
    FakeEconomy::put(FakeEconomy::get<std::uint64_t>(calais + 0x10) + 0xc4, std::uint32_t{0x2});
    const auto source = game.offer(calais, "lidl.lyon", game.cargo("wood"));
    FakeEconomy::put(source + 0x98, std::uint64_t{1});
    const auto lyon = game.company("lidl", "lyon");
    const auto donor = game.offer(lyon, "tesco.calais", game.cargo("apples"));
    FakeEconomy::put(donor + 0x88, game.object(korvalen_host_variant_table));
    FakeEconomy::put(donor + 0x90, game.object(korvalen_host_definition_table));
    game.company("carrefour", "paris");
    korvalen_host_economy = reinterpret_cast<void*>(game.economy);
    // The previous scenario left 1, so this reset keeps the preparation pending.
    ready_answer = 0;

    Plugin p = load();
    init(p, "eut2");
    write(ets2 / "korvalen-mission.txt", "m-6 calais paris apples - - - prendre\n");
    game_calls.clear();
    fire(3);
    check(read(ets2 / "korvalen-mission-result.txt") ==
                  "m-6 ok tesco.calais carrefour.paris apples\n" &&
              game_calls.size() == 2 && game_calls[1].name == "prepare",
          "reload: the mission is placed and its trailers are being prepared");

    FakeEconomy loaded;  // the economy of the save the player loads next
    loaded.company("tesco", "calais");
    // Swapping the global to a different economy object acts like a loaded save.
    korvalen_host_economy = reinterpret_cast<void*>(loaded.economy);
    game_calls.clear();
    lines.clear();
    fire(3);
    // Neither the pending preparation nor the take may reach a stub.
    check(game_calls.empty(), "reload: no game function gets the old economy's objects");
    check(logged("[korvalen] préparation des remorques abandonnée : une autre partie a été "
                 "chargée") &&
              logged("[korvalen] mission non prise : une autre partie a été chargée depuis la "
                     "demande"),
          "reload: both dropped calls are logged");
    ready_answer = 1;
    // Even once ready, nothing planned under the old economy is left to run.
    fire(3);
    check(game_calls.empty(), "reload: nothing is left pending");
    unload(p);
    korvalen_host_economy = nullptr;
  }
  std::printf("%d checks, %d failed\n", checks, failures);
  // Exit code 1 when any check failed, 2 for missing arguments.
  return failures == 0 ? 0 : 1;
}
