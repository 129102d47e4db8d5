// Test fixture of the games tests: a Steam folder, library folders and a Documents folder in a
// temporary folder, with the registry and environment of a FakeSystem pointing at them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "games/discovery.hpp"
#include "games/install.hpp"
#include "platform/files.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/temp_dir.hpp"

namespace korvalen::games::test_support {

namespace fs = std::filesystem;

// Two small stand-ins for the carried libraries, so tests see what was written.
inline const CarriedPlugin kRows[] = {
    {"scs-telemetry.dll", "MZ telemetry library, current"},
    {"korvalen_plugin.dll", "MZ korvalen plugin, current"},
};

inline std::string file_text(const fs::path& path) {
  auto text = platform::read_file(path);
  return text ? *text : std::string("<missing>");
}

inline void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  if (!platform::write_file(path, bytes)) std::abort();
}

struct GamesFixture {
  korvalen::test_support::TempDir dir;
  korvalen::test_support::FakeSystem system;

  fs::path steam() const { return dir / "steam"; }

  void set_steam_path(const std::string& text) {
    system.registry[{"Software\\Valve\\Steam", "SteamPath"}] = text;
  }

  // A game folder with bin/win_x64 under `root`; its install folder.
  fs::path add_game(const fs::path& root, Game game) {
    fs::path install = root / "steamapps" / "common" / std::string(game_folder_name(game));
    fs::create_directories(install / "bin" / "win_x64");
    return install;
  }

  // steamapps/libraryfolders.vdf of the Steam folder, listing `libraries` as Steam writes them.
  void write_library_folders(const std::vector<std::string>& libraries) {
    std::string text = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      text += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libraries[i] +
              "\"\n\t\t\"label\"\t\t\"\"\n\t}\n";
    }
    text += "}\n";
    put_file(steam() / "steamapps" / "libraryfolders.vdf", text);
  }

  // KORVALEN_DOCUMENTS_DIR set to dir/docs; returns that Documents folder.
  fs::path use_documents() {
    system.environment["KORVALEN_DOCUMENTS_DIR"] = (dir / "docs").string();
    return dir / "docs";
  }
};

}  // namespace korvalen::games::test_support
