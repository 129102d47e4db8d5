// minisign files and their verification.
#include "update/minisign.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sodium.h>

#include "platform/libraries.hpp"
#include "text/base64.hpp"

namespace korvalen::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits into lines, accepting "\n" or "\r\n" endings and a missing final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view base64) {
  auto bytes = text::decode_base64(base64);
  if (!bytes) return std::unexpected(std::string("invalid base64"));
  return std::move(*bytes);
}

std::expected<MinisignPublicKey, std::string> read_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 2 || !starts_with(lines[0], kUntrusted))
    return std::unexpected(std::string("not a minisign public key file"));
  if (std::any_of(lines.begin() + 2, lines.end(), [](auto l) { return !l.empty(); }))
    return std::unexpected(std::string("unexpected text after the public key"));
  auto bytes = decode_base64(lines[1]);
  if (!bytes) return std::unexpected("public key: " + bytes.error());
  if (bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return std::unexpected(std::string("public key: not an Ed25519 minisign key"));
  MinisignPublicKey key;
  copy_to(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_to(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<MinisignPublicKey, std::string> read_public_key_base64(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return std::unexpected("public key file: " + text.error());
  return read_public_key_file(*text);
}

std::expected<MinisignSignature, std::string> read_signature_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() < 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return std::unexpected(std::string("not a minisign signature file"));
  if (std::any_of(lines.begin() + 4, lines.end(), [](auto l) { return !l.empty(); }))
    return std::unexpected(std::string("unexpected text after the signature"));
  auto signature = decode_base64(lines[1]);
  if (!signature) return std::unexpected("signature: " + signature.error());
  if (signature->size() != 74) return std::unexpected(std::string("signature: wrong length"));
  MinisignSignature out;
  auto algorithm = signature->substr(0, 2);
  if (algorithm == "ED")
    out.prehashed = true;
  else if (algorithm == "Ed")
    out.prehashed = false;
  else
    return std::unexpected(std::string("signature: unknown algorithm"));
  copy_to(out.key_id, std::string_view(*signature).substr(2, 8));
  copy_to(out.signature, std::string_view(*signature).substr(10, 64));
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global) return std::unexpected("global signature: " + global.error());
  if (global->size() != 64) return std::unexpected(std::string("global signature: wrong length"));
  copy_to(out.global_signature, *global);
  return out;
}

std::expected<MinisignSignature, std::string> read_signature_base64(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text) return std::unexpected("signature file: " + text.error());
  return read_signature_file(*text);
}

std::expected<std::string, std::string> verify(const MinisignPublicKey& key,
                                               const MinisignSignature& signature,
                                               std::string_view data) {
  platform::start_sodium();
  if (key.key_id != signature.key_id)
    return std::unexpected(std::string("the signature was made with another key"));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_size, nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size,
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature does not match the package"));
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  return signature.trusted_comment;
}

}  // namespace korvalen::update
