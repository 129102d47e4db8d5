// Test helper: a minisign key pair made by the real minisign tool in a temporary folder, and
// signatures made by it, so the verifier is checked against what releases really carry. No
// secret key is kept anywhere but that folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "text/base64.hpp"
#include "update/minisign.hpp"

namespace korvalen::update::test_support {

using text::encode_base64;

class Signer {
 public:
  Signer() {
    run("minisign -G -W -p " + quoted(dir_.path() / "key.pub") + " -s " +
        quoted(dir_.path() / "key.sec"));
    public_key_file_ = platform::read_file(dir_.path() / "key.pub").value();
  }

  // The public-key file as the client's compiled-in setting holds it.
  std::string public_key_base64() const { return encode_base64(public_key_file_); }
  const std::string& public_key_file() const { return public_key_file_; }

  // The whole signature file of `data`; prehashed unless `legacy`.
  std::string sign_file(const std::string& data, const std::string& trusted_comment,
                        bool legacy = false) const {
    platform::write_file(dir_.path() / "package", data).value();
    std::filesystem::remove(dir_.path() / "package.minisig");
    run("minisign -S -s " + quoted(dir_.path() / "key.sec") + (legacy ? " -l" : "") + " -m " +
        quoted(dir_.path() / "package") + " -x " + quoted(dir_.path() / "package.minisig") +
        " -t \"" + trusted_comment + "\"");
    return platform::read_file(dir_.path() / "package.minisig").value();
  }
  // As a release description carries it.
  std::string sign(const std::string& data, const std::string& trusted_comment,
                   bool legacy = false) const {
    return encode_base64(sign_file(data, trusted_comment, legacy));
  }

 private:
  static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
  static void run(const std::string& command) {
    std::string quiet = command + " >/dev/null 2>&1 </dev/null";
    if (std::system(quiet.c_str()) != 0) {
      ADD_FAILURE() << "the minisign tool failed (package minisign installed?): " << command;
      throw std::runtime_error("minisign failed");
    }
  }
  korvalen::test_support::TempDir dir_;
  std::string public_key_file_;
};

}  // namespace korvalen::update::test_support
