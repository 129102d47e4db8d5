#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_signer.hpp"
#include "update/check.hpp"

namespace korvalen::update {
namespace {

using test_support::encode_base64;
using test_support::Signer;
using test_support::SigningKey;

class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    signer_ = new Signer(SigningKey::kRelease);
    other_ = new Signer(SigningKey::kOther);
  }
  static void TearDownTestSuite() {
    delete signer_;
    delete other_;
  }
  static SemVer v(const char* text) { return *parse_semver(text); }
  static Signer* signer_;
  static Signer* other_;
  const std::string package_ = std::string(test_support::kInstallerBytes);
};
Signer* Minisign::signer_ = nullptr;
Signer* Minisign::other_ = nullptr;

TEST_F(Minisign, VerifiesPrehashedAndLegacySignaturesOfTheTool) {
  for (bool legacy : {false, true}) {
    auto signature = signer_->sign(package_, "timestamp:1772733849\tfile:korvalen.exe", legacy);
    auto parsed = read_signature_base64(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1772733849\tfile:korvalen.exe");
    auto verified = verify_package(signer_->public_key_base64(), signature, package_, v("0.2.0"));
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(Minisign, TrustedCommentVersionMustBeTheAnnouncedOne) {
  struct Case {
    const char* comment;
    bool accepted;
  } cases[] = {
      {"timestamp:1\tversion:0.2.0", true},
      {"version:v0.2.0\tfile:x", true},
      {"timestamp:1\tfile:x", true},  // no version field: nothing to compare
      {"timestamp:1\tversion:0.3.0", false},
      {"version:0.2.0+build.1", false},  // build metadata included
      {"version:", false},
      {"version: 0.2.0", false},
  };
  for (const auto& c : cases) {
    auto signature = signer_->sign(package_, c.comment);
    EXPECT_EQ(
        verify_package(signer_->public_key_base64(), signature, package_, v("0.2.0")).has_value(),
        c.accepted)
        << c.comment;
  }
}

TEST_F(Minisign, RefusesEveryTampering) {
  std::string file = signer_->sign_file(package_, "timestamp:1\tversion:0.2.0");
  auto key = signer_->public_key_base64();
  auto lines = [&] {
    std::vector<std::string> out;
    std::string line;
    for (char c : file) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else
        line += c;
    }
    return out;
  }();
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  auto refused = [&](const std::string& signature_b64, const std::string& data, const char* why) {
    auto result = verify_package(key, signature_b64, data, v("0.2.0"));
    EXPECT_FALSE(result) << why;
  };

  ASSERT_TRUE(verify_package(key, encode_base64(file), package_, v("0.2.0")));
  refused(other_->sign(package_, "timestamp:1\tversion:0.2.0"), package_, "another key");
  std::string changed = package_;
  changed[5] ^= 1;
  refused(encode_base64(file), changed, "a changed package byte");

  auto comment = lines;
  comment[2] = "trusted comment: timestamp:2\tversion:0.2.0";
  refused(encode_base64(join(comment)), package_, "a changed trusted comment");

  // Another key identifier inside the signature line.
  auto raw = decode_base64(lines[1]).value();
  raw[3] ^= 0x40;
  auto key_id = lines;
  key_id[1] = encode_base64(raw);
  refused(encode_base64(join(key_id)), package_, "a changed key identifier");
  auto parsed_key = read_public_key_base64(key).value();
  auto parsed_sig = read_signature_file(join(key_id)).value();
  EXPECT_EQ(verify(parsed_key, parsed_sig, package_).error(),
            "the signature was made with another key");

  auto b64 = encode_base64(file);
  refused(b64.substr(0, b64.size() - 12), package_, "a truncated signature text");
  refused(encode_base64(file.substr(0, file.size() - 30)), package_, "a truncated signature file");
  refused("not base64 at all!", package_, "not base64");
  refused(b64 + "\n", package_, "trailing text after the base64");

  EXPECT_FALSE(verify_package(other_->public_key_base64(), b64, package_, v("0.2.0")));
  EXPECT_FALSE(verify_package("", b64, package_, v("0.2.0")));  // no key compiled in
}

TEST_F(Minisign, ReadsKeyAndSignatureFilesStrictly) {
  auto key = read_public_key_file(signer_->public_key_file());
  ASSERT_TRUE(key) << key.error();
  std::string file = signer_->sign_file(package_, "c");
  auto signature = read_signature_file(file);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->key_id, key->key_id);

  std::string crlf;
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(read_signature_file(crlf));

  EXPECT_FALSE(read_public_key_file(""));
  EXPECT_FALSE(read_public_key_file("RWQFDz2pwu2zie/AUJiwgk42896qZvarRQpUJPPYmp5qZwms33b9M3z5\n"));
  EXPECT_FALSE(read_public_key_file(
      "untrusted comment: x\nRWQFDz2pwu2zie/AUJiwgk42896qZvarRQpUJPPYmp5qZwms33b9M3\n"));
  EXPECT_FALSE(read_signature_file("untrusted comment: x\n"));
  EXPECT_FALSE(read_signature_file(file + "extra line\n"));
  auto no_trusted = file;
  no_trusted.replace(no_trusted.find("trusted comment: c"), 7, "comment");
  EXPECT_FALSE(read_signature_file(no_trusted));
}

}  // namespace
}  // namespace korvalen::update
