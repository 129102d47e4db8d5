// Whole-file helpers; see files.hpp.
#include "lib/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "text/utf8.hpp"

namespace korvalen::plugin {

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path,
                                                       std::uint64_t most) {
  const auto too_large = [&] {
    return std::unexpected("fichier trop volumineux (plus de " + std::to_string(most) + " octets)");
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::unexpected(ec ? ec.message() : std::generic_category().message(ENOENT));
  }
  // The size is asked first, so a file past the bound is refused before anything is read.
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > most) return too_large();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::generic_category().message(errno ? errno : EACCES));
  // Read up to one byte past the bound: a file that grew past it since is refused too.
  std::string data;
  char buffer[65536];
  while (in && data.size() <= most) {
    const std::uint64_t room = most - data.size();
    const auto want = room < sizeof buffer ? static_cast<std::streamsize>(room) + 1
                                           : static_cast<std::streamsize>(sizeof buffer);
    in.read(buffer, want);
    data.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::unexpected(std::generic_category().message(EIO));
  if (data.size() > most) return too_large();
  return data;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path, std::uint64_t most) {
  auto data = read_text_file(path, most);
  if (!data || !text::is_valid_utf8(*data)) return std::nullopt;
  return std::move(*data);
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path,
                                                 std::string_view bytes) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::generic_category().message(errno ? errno : EACCES));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected(std::generic_category().message(errno ? errno : EIO));
  return {};
}

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  // Windows names are UTF-16 and may hold an unpaired surrogate (NTFS allows it), which
  // path::u8string() refuses by throwing; here such a unit becomes U+FFFD.
  const std::wstring& wide = path.native();
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const char16_t next = i + 1 < wide.size() ? static_cast<char16_t>(wide[i + 1]) : 0;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    text::append_utf8(out, c);
  }
  return out;
#else
  // POSIX names are bytes, taken as they are.
  return path.native();
#endif
}

std::string hex(std::uint64_t value, bool prefix, int width) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), digits[value & 0xf]);
    value >>= 4;
  } while (value != 0);
  while (static_cast<int>(out.size()) < width) out.insert(out.begin(), '0');
  return prefix ? "0x" + out : out;
}

}  // namespace korvalen::plugin
