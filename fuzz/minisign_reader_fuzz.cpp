// Fuzzes the minisign public-key and signature readers, as file text and as base64, and the
// verification of whatever they accept.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvalen::update;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = read_public_key_file(text);
  auto key64 = read_public_key_base64(text);
  auto signature = read_signature_file(text);
  auto signature64 = read_signature_base64(text);
  if (signature) {
    MinisignPublicKey any;
    any.key_id = signature->key_id;
    (void)verify(key ? *key : any, *signature, text);
  }
  (void)key64;
  (void)signature64;
  return 0;
}
