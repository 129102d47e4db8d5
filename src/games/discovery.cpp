// The Steam search for the game installs and the Documents-folder rule; see discovery.hpp.
#include "games/discovery.hpp"

#include <system_error>

#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvalen::games {
namespace {

constexpr std::string_view kSteamKey = "Software\\Valve\\Steam";
constexpr std::string_view kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

bool only_space(std::string_view piece) {
  return text::trim_white_space(piece).empty();
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Whether a folder text starts from a root of its own: a drive (C:\ or C:/), a share
// (\\server\share) or what this system's paths call absolute. Any other text would name a
// folder below whatever the current folder happens to be.
bool names_a_root(std::string_view text) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  const bool letter =
      !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
  if (text.size() >= 3 && letter && text[1] == ':' && separator(text[2])) return true;
  if (text.size() >= 3 && separator(text[0]) && separator(text[1]) && !separator(text[2]))
    return true;
  return platform::path_from_utf8(text).is_absolute();
}

// The shell's Documents folder from its registry value, none when it cannot be used. The value
// holds %USERPROFILE% in the common case, which becomes the profile folder; a value redirected
// elsewhere (%HOMEDRIVE%%HOMEPATH%\Documents, \\srv\home\%USERNAME%\Documents) holds other
// variables, which are expanded as the shell expands them, or the client would look for the
// games' files in a folder nobody else uses. What is still no absolute folder after that is no
// Documents folder.
std::optional<std::filesystem::path> shell_documents_folder(const platform::System& system,
                                                            const std::filesystem::path& profile) {
  auto personal = system.registry_string(std::string(kShellFoldersKey), "Personal");
  if (!personal) return std::nullopt;
  std::string folder = replace_all(*personal, "%USERPROFILE%", platform::utf8_of(profile));
  if (folder.find('%') != std::string::npos) {
    auto expanded = system.expand_environment(folder);
    if (!expanded) return std::nullopt;
    folder = std::move(*expanded);
  }
  if (folder.empty() || !names_a_root(folder)) return std::nullopt;
  auto path = platform::path_from_utf8(folder);
  if (path.empty()) return std::nullopt;
  return path;
}

// The non-empty components of a path text, with either slash as the separator.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool is_folder(const std::filesystem::path& path) {
  return platform::is_folder(path);  // follows links, so a linked folder counts
}

}  // namespace

std::string_view game_folder_name(Game game) {
  return game == Game::Ets2 ? "Euro Truck Simulator 2" : "American Truck Simulator";
}

std::optional<std::string_view> LineReader::next_line() {
  if (done_) return std::nullopt;
  std::size_t end = rest_.find('\n');
  std::string_view line;
  if (end == std::string_view::npos) {
    line = rest_;
    rest_ = {};
    done_ = true;
    if (line.empty())
      return std::nullopt;  // a final line feed ends the text, no empty line after it
  } else {
    line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<std::filesystem::path> next_library_path(LineReader& lines) {
  while (auto raw = lines.next_line()) {
    std::string_view line = text::trim_white_space(*raw);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '"') {
        std::string_view piece = line.substr(start, i - start);
        if (!only_space(piece)) pieces.push_back(piece);
        start = i + 1;
      }
    }
    if (pieces.size() < 2 || pieces[0] != "path") continue;
    // Only the doubled backslash is undone: that is how the file writes a Windows separator.
    return platform::path_from_utf8(replace_all(std::string(pieces[1]), "\\\\", "\\"));
  }
  return std::nullopt;
}

bool same_library_path(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

std::vector<std::string> library_roots(const platform::System& system) {
  auto steam = system.registry_string(std::string(kSteamKey), "SteamPath");
  if (!steam) return {};

  std::vector<std::string> roots{*steam};
  std::filesystem::path vdf = platform::path_from_utf8(*steam) / "steamapps" / "libraryfolders.vdf";
  // Steam's list of libraries is a few kilobytes; one larger than the bound is not read.
  constexpr std::uint64_t kMostLibraryListBytes = std::uint64_t{16} << 20;
  if (auto vdf_text = platform::read_file(vdf, kMostLibraryListBytes);
      vdf_text && text::is_valid_utf8(*vdf_text)) {
    LineReader lines(*vdf_text);
    while (auto library = next_library_path(lines)) {
      std::string candidate = platform::utf8_of(*library);
      bool known = false;
      for (const auto& root : roots) known = known || same_library_path(root, candidate);
      if (!known) roots.push_back(std::move(candidate));
    }
  }
  return roots;
}

std::vector<GameInstall> find_game_installs(const platform::System& system) {
  const auto roots = library_roots(system);

  std::vector<GameInstall> installs;
  for (Game game : {Game::Ets2, Game::Ats}) {
    for (const auto& root : roots) {
      auto folder =
          platform::path_from_utf8(root) / "steamapps" / "common" / game_folder_name(game);
      if (is_folder(folder / "bin" / "win_x64")) {
        installs.push_back({game, folder});
        break;
      }
    }
  }
  return installs;
}

std::optional<std::filesystem::path> game_documents_dir(const platform::System& system, Game game) {
  std::filesystem::path documents;
  if (auto overridden = system.env("KORVALEN_DOCUMENTS_DIR")) {
    documents = platform::path_from_utf8(*overridden);
  } else {
    auto profile = system.user_profile_dir();
    if (!profile) return std::nullopt;
    documents = shell_documents_folder(system, *profile).value_or(*profile / "Documents");
  }
  return documents / game_folder_name(game);
}

}  // namespace korvalen::games
