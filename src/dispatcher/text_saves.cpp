// The switch to text saves: every `uset g_save_format` line of config.cfg set to "2", the rest
// of the game's settings kept byte for byte, and the file replaced in one step.
#include "dispatcher/text_saves.hpp"

#include <fmt/format.h>

#include "platform/files.hpp"
#include "platform/replace_written.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace korvalen::dispatcher {

std::expected<void, std::string> enable_text_saves(
    bool any_game_running, const std::optional<std::filesystem::path>& game_documents) {
  if (any_game_running)
    return std::unexpected(
        std::string("Fermez le jeu d'abord : il réécrit ses réglages en se fermant."));
  const auto never_started = [] {
    return std::unexpected(
        std::string("Fichier config.cfg du jeu introuvable : lancez le jeu une première fois."));
  };
  if (!game_documents) return never_started();
  const auto path = *game_documents / "config.cfg";
  // The game's settings are a few kilobytes; a larger file is refused with the reading message.
  constexpr std::uint64_t kMostConfigBytes = std::uint64_t{16} << 20;
  auto config = platform::read_file(path, kMostConfigBytes);
  if (!config && (config.error().missing || config.error().folder)) return never_started();
  if (!config)
    return std::unexpected(
        fmt::format("Lecture de config.cfg impossible : {}", config.error().text));
  if (!text::is_valid_utf8(*config))
    return std::unexpected(
        std::string("Lecture de config.cfg impossible : stream did not contain valid UTF-8"));

  std::string out;
  bool matched = false;
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    std::size_t lf = config->find('\n', start);
    std::string_view line = std::string_view(*config).substr(
        start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!first) out.push_back('\n');
    if (text::trim_white_space_start(line).starts_with("uset g_save_format ")) {
      matched = true;
      out += "uset g_save_format \"2\"";
      if (line.ends_with('\r')) out.push_back('\r');
    } else {
      out += line;
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  if (!matched) return std::unexpected(std::string("Réglage g_save_format absent de config.cfg."));
  // The game's settings have no backup: the new text is written whole and flushed beside them,
  // then takes their place in one step, so a full disk or a crash never leaves them cut short.
  // What such a failure left of an earlier switch goes first.
  auto next = path;
  next += ".korvalen.tmp";
  std::error_code ignored;
  std::filesystem::remove(next, ignored);
  if (auto written = platform::replace_with_written(path, out, next); !written)
    return std::unexpected(fmt::format("Écriture de config.cfg impossible : {}", written.error()));
  return {};
}

}  // namespace korvalen::dispatcher
