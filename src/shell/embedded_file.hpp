// Files compiled into the program (cmake/embed.cmake writes their tables) and how the shell serves
// them: looked up by path, each with the content type of its kind.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace korvalen::shell {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/index.js": always with the leading slash
  std::string_view bytes;
};

// The content type of a file from its extension; unknown kinds are plain bytes.
std::string_view content_type_for(std::string_view path);

// The file at exactly `path`, none when the program holds no such file.
std::optional<EmbeddedFile> find_file(std::span<const EmbeddedFile> files, std::string_view path);

}  // namespace korvalen::shell
