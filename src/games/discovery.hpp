// Where the games live on this machine: their install folders, found through Steam's folder and
// its list of library folders, and their user folders under the Documents folder. Nothing here
// writes or remembers anything; every caller searches again when it needs a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client_state/game.hpp"
#include "platform/system.hpp"

namespace korvalen::games {

struct GameInstall {
  Game game = Game::Ets2;
  std::filesystem::path path;  // library folder / steamapps / common / game folder name
  bool operator==(const GameInstall&) const = default;
};

// "Euro Truck Simulator 2" / "American Truck Simulator": the same under Steam and Documents.
std::string_view game_folder_name(Game game);

// Gives the lines of a text one at a time (line feeds split, a carriage return before one
// dropped); none at the end.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next_line();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The next library folder named by a `"path"` line of libraryfolders.vdf, none at the end.
std::optional<std::filesystem::path> next_library_path(LineReader& lines);

// Whether two paths name the same folder: `\` and `/` separate alike, a trailing separator does
// not count, names are compared exactly.
bool same_library_path(std::string_view a, std::string_view b);

// The folders searched for the games: Steam's own folder, then each library folder of its
// steamapps/libraryfolders.vdf in file order without repeats. Empty without Steam's registry value.
std::vector<std::string> library_roots(const platform::System& system);

// At most one install per game, ETS2 first; never fails (a failure only shortens the list).
std::vector<GameInstall> find_game_installs(const platform::System& system);

// The game's user folder, whether or not it exists; none when no profile folder can be named.
std::optional<std::filesystem::path> game_documents_dir(const platform::System& system, Game game);

}  // namespace korvalen::games
