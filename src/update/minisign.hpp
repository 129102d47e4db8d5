// Verification of minisign signatures with libsodium: the public-key file and the signature file
// (both given as base64 of the whole file), key identifiers that must match, Ed25519 over the
// BLAKE2b-512 prehash ("ED") or over the raw data (legacy "Ed"), and the global signature over
// the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvalen::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public-key file: an untrusted comment line, then the base64 key line.
std::expected<MinisignPublicKey, std::string> read_public_key_file(std::string_view text);
// The same, given as base64 of the whole file (how the client's compiled-in key is kept).
std::expected<MinisignPublicKey, std::string> read_public_key_base64(std::string_view base64);

// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
std::expected<MinisignSignature, std::string> read_signature_file(std::string_view text);
std::expected<MinisignSignature, std::string> read_signature_base64(std::string_view base64);

// Checks `data` against the signature as minisign does; gives the trusted comment.
std::expected<std::string, std::string> verify(const MinisignPublicKey& key,
                                               const MinisignSignature& signature,
                                               std::string_view data);

// Standard base64 with padding, nothing else allowed.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace korvalen::update
