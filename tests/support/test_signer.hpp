// Test helper: a minisign key pair of the real minisign tool and its signatures, made at build
// time (signing_requests.hpp lists them) and compiled in, so the verifier is checked against what
// releases really carry on every system, Windows included, where the tool does not run.
#pragma once

#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "minisign_vectors.inc"
#include "tests/support/signing_requests.hpp"
#include "text/base64.hpp"

namespace korvalen::update::test_support {

using text::encode_base64;

static_assert(std::size(kPublicKeyFiles) == kSigningKeyCount);
static_assert(std::size(kSignatureFiles) == std::size(kSigningRequests),
              "the minisign vectors are out of date: rebuild make_minisign_vectors");

class Signer {
 public:
  explicit Signer(SigningKey key) : key_(key) {}

  // The public-key file as the client's compiled-in setting holds it.
  std::string public_key_base64() const { return encode_base64(public_key_file()); }
  std::string public_key_file() const {
    return std::string(kPublicKeyFiles[static_cast<int>(key_)]);
  }

  // The whole signature file of `data`; prehashed unless `legacy`.
  std::string sign_file(std::string_view data, std::string_view trusted_comment,
                        bool legacy = false) const {
    for (std::size_t i = 0; i < std::size(kSigningRequests); ++i) {
      const auto& r = kSigningRequests[i];
      if (r.key == key_ && r.data == data && r.trusted_comment == trusted_comment &&
          r.legacy == legacy)
        return std::string(kSignatureFiles[i]);
    }
    ADD_FAILURE() << "no signature of this package with the trusted comment \"" << trusted_comment
                  << "\" was made at build time: add it to kSigningRequests";
    throw std::runtime_error("no such minisign vector");
  }
  // As a release description carries it.
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   bool legacy = false) const {
    return encode_base64(sign_file(data, trusted_comment, legacy));
  }

 private:
  SigningKey key_;
};

}  // namespace korvalen::update::test_support
