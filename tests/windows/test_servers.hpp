// What the host's test servers and the Windows test program agree on: the environment variables
// that carry the servers' addresses and roots, and the answers the servers give.
#pragma once

#include <string_view>

namespace korvalen::windows_test {

// "http://127.0.0.1:PORT", answering kGzipPath with kGzipText, gzip-encoded.
inline constexpr const char* kHttpUrl = "KORVALEN_TEST_HTTP_URL";
// "https://127.0.0.1:PORT", answering kHelloPath with kHelloText; its certificate is signed by
// the authority in kTrustedRoots and names 127.0.0.1.
inline constexpr const char* kHttpsUrl = "KORVALEN_TEST_HTTPS_URL";
inline constexpr const char* kTrustedRoots = "KORVALEN_TEST_TRUSTED_ROOTS";
// Another authority (PEM), which signed nothing the servers present.
inline constexpr const char* kOtherRoots = "KORVALEN_TEST_OTHER_ROOTS";

inline constexpr std::string_view kGzipPath = "/compressed";
inline constexpr std::string_view kHelloPath = "/hello";
inline constexpr std::string_view kHelloText = "bonjour depuis 127.0.0.1";
// Long and repetitive, so the encoded form is much shorter than the text.
inline constexpr std::string_view kGzipText =
    "Livraison de Lyon a Marseille, 18 tonnes de bois; livraison de Lyon a Marseille, 18 tonnes "
    "de bois; livraison de Lyon a Marseille, 18 tonnes de bois; livraison de Lyon a Marseille.";

}  // namespace korvalen::windows_test
