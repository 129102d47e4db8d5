// The write-beside-then-move of replace_written.hpp, the same on every system: the promises it
// rests on (the flush of write_file, the one-step move of replace_file) are each system's own.
#include "platform/replace_written.hpp"

#include <system_error>

#include "platform/files.hpp"

namespace korvalen::platform {

std::expected<void, std::string> replace_with_written(const std::filesystem::path& target,
                                                      std::span<const std::string_view> pieces,
                                                      const std::filesystem::path& temporary,
                                                      const BeforeReplace& before_replace,
                                                      TemporaryOnFailure temporary_on_failure) {
  auto done = write_file(temporary, pieces);
  if (done && before_replace) done = before_replace();
  if (done) done = replace_file(temporary, target);
  if (!done && temporary_on_failure == TemporaryOnFailure::removed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return done;
}

std::expected<void, std::string> replace_with_written(const std::filesystem::path& target,
                                                      std::string_view bytes,
                                                      const std::filesystem::path& temporary,
                                                      const BeforeReplace& before_replace,
                                                      TemporaryOnFailure temporary_on_failure) {
  return replace_with_written(target, std::span<const std::string_view>(&bytes, 1), temporary,
                              before_replace, temporary_on_failure);
}

}  // namespace korvalen::platform
