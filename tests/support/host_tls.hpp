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

namespace korvalen::test_support {

// "http://127.0.0.1:PORT" of the host's control server.
inline constexpr const char* kHostTlsUrl = "KORVALEN_TEST_HOST_TLS_URL";

}  // namespace korvalen::test_support
