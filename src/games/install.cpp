// Installation of the carried libraries, install status and the settings file; see install.hpp.
#include "games/install.hpp"

#include <mutex>

#include "games/discovery.hpp"
#include "platform/file_system.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "plugin_files/plugin_files.hpp"
#include "text/utf8.hpp"

namespace korvalen::games {
namespace {

// The watcher and the install command may copy into the same folder at the same moment with the
// same sibling names; one lock around every copy keeps them from writing over each other.
std::mutex& copy_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Held from reading the protection choice until the settings files carry it: the watcher's pass
// and the page's command each read or set the choice and then write the files, and without it a
// choice changed between the two would be overwritten by the older one.
std::mutex& settings_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path plugins_dir(const std::filesystem::path& install) {
  return install / "bin" / "win_x64" / "plugins";
}

std::string display_text(const std::filesystem::path& path) {
  return text::lossy_utf8(platform::utf8_of(path));
}

bool installed_file_matches(const std::filesystem::path& install, const CarriedPlugin& row) {
  const auto file = plugins_dir(install) / row.file_name;
  // Length first: a file of another size is different without reading it.
  auto size = platform::size_of_file(file);
  if (!size || *size != row.bytes.size()) return false;
  // Never more than the row: a file that grew since its size was taken is different too.
  auto bytes = platform::read_file(file, row.bytes.size());
  return bytes && *bytes == row.bytes;
}

std::expected<void, std::string> install_plugin_files(const std::filesystem::path& install,
                                                      std::span<const CarriedPlugin> rows,
                                                      ReplaceFile replace) {
  if (replace == nullptr) replace = &platform::replace_file;
  std::lock_guard copying(copy_mutex());
  const auto folder = plugins_dir(install);
  if (auto made = platform::make_folders(folder); !made)
    return std::unexpected(platform::error_text(made.error()));
  for (const auto& row : rows) {
    if (installed_file_matches(install, row)) continue;
    const auto target = folder / row.file_name;
    const auto sibling = std::filesystem::path(target).replace_extension("dll.new");
    if (auto written = platform::write_file(sibling, row.bytes); !written) return written;
    if (auto moved = replace(sibling, target); !moved) {
      // A running game holds its libraries open: the old one stays, and no stray sibling either.
      (void)platform::remove_file(sibling);
      return moved;
    }
  }
  return {};
}

std::vector<InstallStatus> list_install_status(const platform::System& system,
                                               std::span<const CarriedPlugin> rows) {
  std::vector<InstallStatus> statuses;
  for (const auto& install : find_game_installs(system)) {
    bool installed = !rows.empty();
    for (const auto& row : rows) {
      if (!installed_file_matches(install.path, row)) {
        installed = false;
        break;  // a later row is not read once one differs
      }
    }
    bool outdated = !installed && !rows.empty() &&
                    platform::is_file(plugins_dir(install.path) / rows[0].file_name);
    statuses.push_back({
        .path = display_text(install.path),
        .game = install.game,
        .plugin_installed = installed,
        .plugin_outdated = outdated,
    });
  }
  return statuses;
}

void write_truckersmp_settings(const platform::System& system, bool protection_on) {
  for (Game game : {Game::Ets2, Game::Ats}) {
    auto folder = game_documents_dir(system, game);
    if (!folder || !platform::is_folder(*folder)) continue;
    (void)plugin_files::write_settings_file(
        *folder, protection_on);  // tried again at the watcher's next pass
  }
}

void apply_truckersmp_choice(ClientState& state, const platform::System& system,
                             const std::function<bool(Locked&)>& choose) {
  std::lock_guard writing(settings_mutex());
  bool protection_on = false;
  {
    auto locked = state.lock();
    protection_on = choose(locked);
  }
  write_truckersmp_settings(system, protection_on);
}

}  // namespace korvalen::games
