// Every signature the update tests verify, made once at build time by the real minisign tool
// (tests/support/tools/make_minisign_vectors.cpp) so the Windows test programs, which cannot run
// that tool, check the same signatures as the Linux ones. A test that signs something new adds
// its request here; the signer of the tests finds nothing else.
#pragma once

#include <string_view>

namespace korvalen::update::test_support {

// The two key pairs: the one a release is signed with, and a foreign one.
enum class SigningKey { kRelease = 0, kOther = 1 };
inline constexpr int kSigningKeyCount = 2;

struct SigningRequest {
  SigningKey key;
  std::string_view data;
  std::string_view trusted_comment;
  bool legacy;  // the whole file signed (minisign -l), not its BLAKE2b hash
};

// The packages the tests sign: bytes of any value, NUL included.
inline constexpr char kInstallerBytesText[] = "MZ\x90\0installer bytes\xff";
inline constexpr std::string_view kInstallerBytes{kInstallerBytesText,
                                                  sizeof kInstallerBytesText - 1};
inline constexpr char kSetupPackageText[] = "MZ\x90\0\x03\0\0\0setup program";
inline constexpr std::string_view kSetupPackage{kSetupPackageText, sizeof kSetupPackageText - 1};
inline constexpr std::string_view kOtherPackage = "MZ other";

inline constexpr SigningRequest kSigningRequests[] = {
    // The verifier's own cases.
    {SigningKey::kRelease, kInstallerBytes, "timestamp:1772733849\tfile:korvalen.exe", false},
    {SigningKey::kRelease, kInstallerBytes, "timestamp:1772733849\tfile:korvalen.exe", true},
    {SigningKey::kRelease, kInstallerBytes, "timestamp:1\tversion:0.2.0", false},
    {SigningKey::kRelease, kInstallerBytes, "version:v0.2.0\tfile:x", false},
    {SigningKey::kRelease, kInstallerBytes, "timestamp:1\tfile:x", false},
    {SigningKey::kRelease, kInstallerBytes, "timestamp:1\tversion:0.3.0", false},
    {SigningKey::kRelease, kInstallerBytes, "version:0.2.0+build.1", false},
    {SigningKey::kRelease, kInstallerBytes, "version:", false},
    {SigningKey::kRelease, kInstallerBytes, "version: 0.2.0", false},
    {SigningKey::kRelease, kInstallerBytes, "c", false},
    {SigningKey::kOther, kInstallerBytes, "timestamp:1\tversion:0.2.0", false},
    // The update check's packages.
    {SigningKey::kRelease, kSetupPackage, "timestamp:1\tfile:setup.exe", false},
    {SigningKey::kRelease, kSetupPackage, "timestamp:1\tversion:0.2.0", false},
    {SigningKey::kRelease, kSetupPackage, "timestamp:1\tversion:0.3.0", false},
    {SigningKey::kOther, kSetupPackage, "timestamp:1", false},
    {SigningKey::kRelease, kOtherPackage, "timestamp:1", false},
};

}  // namespace korvalen::update::test_support
