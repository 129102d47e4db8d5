// Profile set-up; see set_up.hpp.
#include "profile/set_up.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "lib/files.hpp"
#include "profile/pe_image.hpp"
#include "profile/profile.hpp"
#include "profile/resolve.hpp"
#include "text/utf8.hpp"

namespace korvalen::plugin::profile {

std::optional<GameAddresses> set_up_profile(Process& process, std::string_view game_code,
                                            const std::optional<std::filesystem::path>& game_folder,
                                            const LogSink& log) {
  auto base = process.main_module_base();
  if (!base) return std::nullopt;
  auto image = read_executable_image(process, *base);
  if (!image) {
    log("en-tête de l'exécutable illisible : rien ne sera écrit dans le jeu");
    return std::nullopt;
  }

  std::vector<Profile> candidates;
  if (auto compiled = parse_profile(compiled_in_profile_text());
      compiled && compiled->jeu == game_code) {
    candidates.push_back(std::move(*compiled));
  }
  if (game_folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(*game_folder / kProfileFolder, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == ".json") files.push_back(it->path());
    }
    for (const auto& path : files) {
      auto text = read_text_file(path, kMostProfileBytes);
      if (text && !text::is_valid_utf8(*text))
        text = std::unexpected(std::string("texte non UTF-8"));
      if (!text) {
        log(path_text(path) + " : " + text.error());
        continue;
      }
      auto profile = parse_profile(*text);
      if (!profile) {
        log(path_text(path) + " : profil illisible : " + profile.error());
        continue;
      }
      if (profile->jeu != game_code) continue;
      candidates.insert(candidates.begin(), std::move(*profile));
    }
  }

  auto resolved = resolve_profile(process, *image, candidates);
  if (!resolved) {
    log(resolved.error() + " : aucune mission ne sera inscrite dans le jeu");
    return std::nullopt;
  }
  const Profile& p = resolved->profile;
  auto addresses = parse_addresses(p);
  if (!addresses) return std::nullopt;  // every resolved profile carries parsable positions
  GameAddresses out{*addresses, parse_take_start(p.take_debut)};
  log("profil " + p.jeu + " " + p.version + " (" + std::string(outcome_text(resolved->outcome)) +
      ")");

  if (resolved->outcome == Outcome::Refound && game_folder && p.exe) {
    std::string code(game_code);
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto folder = *game_folder / kProfileFolder;
    auto path = folder / (code + "-" + hex(p.exe->timestamp, false, 8) + ".json");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto written = ec ? std::expected<void, std::string>(std::unexpected(ec.message()))
                      : write_text_file(path, write_profile(p));
    if (written) {
      log("profil retrouvé enregistré dans " + path_text(path));
    } else {
      log("profil retrouvé non enregistré : " + written.error());
    }
  }
  return out;
}

}  // namespace korvalen::plugin::profile
