// Span reads of game objects, game arrays, texts and tokens.
#include "economy/game_memory.hpp"

#include <span>

#include "text/utf8.hpp"

namespace korvalen::plugin::economy {

ObjectBytes::ObjectBytes(Process& process, std::uint64_t object, std::uint32_t begin,
                         std::uint32_t end, bool one_read)
    : process_(&process), object_(object), begin_(begin), end_(end) {
  if (one_read && end > begin && end - begin <= kMaxSpan && object != 0) {
    loaded_ = process.read(object + begin, bytes_.data(), end - begin);
  }
}

bool ObjectBytes::get_bytes(std::uint32_t offset, void* out, std::size_t size) const {
  if (loaded_ && offset >= begin_ && offset + size <= end_) {
    std::memcpy(out, bytes_.data() + (offset - begin_), size);
    return true;
  }
  if (process_ == nullptr || object_ == 0) return false;
  return process_->read(object_ + offset, out, size);
}

bool ObjectBytes::copy_if_loaded(std::uint64_t address, void* out, std::size_t size) const {
  if (!loaded_) return false;
  const std::uint64_t start = object_ + begin_;
  if (address < start || address - start > end_ - begin_ ||
      size > end_ - begin_ - (address - start)) {
    return false;
  }
  std::memcpy(out, bytes_.data() + (address - start), size);
  return true;
}

std::optional<std::vector<std::uint64_t>> read_game_array(Process& process,
                                                          const ObjectBytes& holder,
                                                          std::uint32_t header) {
  const auto data = holder.get<std::uint64_t>(header + 8);
  const auto count = holder.get<std::uint64_t>(header + 0x10);
  if (!data || !count || *count > kArrayCap) return std::nullopt;
  std::vector<std::uint64_t> elements(*count);
  if (*count == 0) return elements;
  if (!process.read(*data, elements.data(), elements.size() * sizeof(std::uint64_t))) {
    return std::nullopt;
  }
  std::erase(elements, 0);
  return elements;
}

std::optional<std::string> read_game_text(Process& process, std::uint64_t pointer,
                                          std::uint32_t length, const ObjectBytes* holder) {
  const std::uint32_t size = length < kTextCap ? length : kTextCap;
  std::array<unsigned char, kTextCap> bytes{};
  if (size > 0 && !(holder != nullptr && holder->copy_if_loaded(pointer, bytes.data(), size)) &&
      !process.read(pointer, bytes.data(), size)) {
    return std::nullopt;
  }
  return text::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
}

std::string decode_token(std::uint64_t value) {
  static constexpr char kAlphabet[] =
      "\0"
      "0123456789abcdefghijklmnopqrstuvwxyz_";
  std::string text;
  do {
    text += kAlphabet[value % 38];
    value /= 38;
  } while (value != 0);
  return text;
}

}  // namespace korvalen::plugin::economy
