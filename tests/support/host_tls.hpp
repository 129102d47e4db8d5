// How a Windows test program gets an HTTPS fake tracker although its build has no OpenSSL: the
// host's test servers (tests/windows/windows_test_servers.cpp), which run the program under Wine,
// answer plain HTTP requests on 127.0.0.1 at the address in kHostTlsUrl:
//
//   POST /tls            {}                                      -> {"ca_pem", "cert_pem",
//   "key_pem"}
//       a fresh test authority and a server certificate it signed for 127.0.0.1 and localhost;
//   POST /relay          {"cert_pem", "key_pem", "port": P}      -> {"port": R}
//       a TLS listener on 127.0.0.1:R, presenting that certificate, that carries every
//       connection's decrypted bytes to the program's own plain fake tracker on 127.0.0.1:P;
//   POST /relay/protocols {"port": R}                            -> ["http/1.1", ...]
//       the application protocols (ALPN) each TLS client offered there, one text per connection;
//   POST /relay/close    {"port": R}                             -> {}
//       the listener and its connections closed.
//
// So the scripts, the recorded requests and the answers stay in the test program, and only the
// TLS layer is the host's, on OpenSSL as in the Linux tests.
#pragma once

#include <string>

namespace korvalen::test_support {

// "http://127.0.0.1:PORT" of the host's control server.
inline constexpr const char* kHostTlsUrl = "KORVALEN_TEST_HOST_TLS_URL";

// The names of a client's ALPN list as OpenSSL hands it over (each name prefixed by its length),
// joined by commas; a name running past the end ends the list.
inline std::string alpn_names(const unsigned char* in, unsigned int in_length) {
  std::string names;
  for (unsigned int at = 0; at < in_length;) {
    unsigned int length = in[at++];
    if (at + length > in_length) break;
    if (!names.empty()) names += ',';
    names.append(reinterpret_cast<const char*>(in + at), length);
    at += length;
  }
  return names;
}

}  // namespace korvalen::test_support
