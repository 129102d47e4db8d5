// The write-beside-then-move of replace_written.hpp, the same on every system: the promises it
// rests on (the flush of write_file, the one-step move of replace_file, the looks it keeps) are
// each system's own.
#include "platform/replace_written.hpp"

#include <system_error>

namespace korvalen::platform {

std::expected<void, std::string> replace_with_written(const std::filesystem::path& target,
                                                      std::span<const std::string_view> pieces,
                                                      const std::filesystem::path& temporary,
                                                      const BeforeReplace& before_replace,
                                                      TemporaryOnFailure temporary_on_failure,
                                                      const std::filesystem::path& looks_of) {
  // A move over a link would put a plain file in its place and leave the file it led to as it
  // was: the move is made over that file instead, from beside it (a move stays in one folder).
  const std::filesystem::path file = followed_links(target);
  const std::filesystem::path beside =
      file == target ? temporary : file.parent_path() / temporary.filename();
  const std::optional<FileLooks> looks = file_looks(looks_of.empty() ? file : looks_of);
  auto done = write_file(beside, pieces);
  if (done) done = replace_file(beside, file, before_replace, looks);
  if (!done && temporary_on_failure == TemporaryOnFailure::removed) {
    std::error_code ignored;
    std::filesystem::remove(beside, ignored);
  }
  return done;
}

std::expected<void, std::string> replace_with_written(const std::filesystem::path& target,
                                                      std::string_view bytes,
                                                      const std::filesystem::path& temporary,
                                                      const BeforeReplace& before_replace,
                                                      TemporaryOnFailure temporary_on_failure,
                                                      const std::filesystem::path& looks_of) {
  return replace_with_written(target, std::span<const std::string_view>(&bytes, 1), temporary,
                              before_replace, temporary_on_failure, looks_of);
}

}  // namespace korvalen::platform
