// The TLS side of a Windows test program's fake tracker, on the host: a listener on 127.0.0.1
// that presents a test certificate (OpenSSL) and carries the decrypted bytes of every connection
// to the program's plain HTTP fake tracker, recording the protocols (ALPN) each client offered.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvalen::windows_test {

class TlsRelay {
 public:
  // Listens at a port the system picks; ends the process with a message when it cannot.
  TlsRelay(const std::string& cert_pem, const std::string& key_pem, std::uint16_t backend_port);
  ~TlsRelay();  // the listener and every connection closed, their threads joined
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // One text per TLS connection ("http/1.1", say; empty when the client offered none).
  std::vector<std::string> offered_protocols() const;

 private:
  static int record_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in,
                         unsigned int in_length, void* self);
  void accept_loop();
  void carry(int client);
  void track(int fd);
  void close_tracked(int fd);

  SSL_CTX* context_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t backend_port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> offered_protocols_;
  std::vector<int> open_sockets_;  // shut down on stop, so blocked reads return
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace korvalen::windows_test
