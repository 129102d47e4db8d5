// The host's TLS relay for the Windows test programs' fake trackers, on OpenSSL and BSD sockets.
#include "tests/windows/tls_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/support/host_tls.hpp"

namespace korvalen::windows_test {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tls relay: %s\n", what);
  std::abort();
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

TlsRelay::TlsRelay(const std::string& cert_pem, const std::string& key_pem,
                   std::uint16_t backend_port)
    : backend_port_(backend_port) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr) fail("SSL_CTX_new");
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  if (cert == nullptr || key == nullptr || SSL_CTX_use_certificate(context_, cert) != 1 ||
      SSL_CTX_use_PrivateKey(context_, key) != 1)
    fail("the certificate or its key does not load");
  X509_free(cert);
  EVP_PKEY_free(key);
  SSL_CTX_set_alpn_select_cb(context_, &TlsRelay::record_alpn, this);

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("cannot listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsRelay::~TlsRelay() {
  stopping_ = true;
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_sockets_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : connections_) t.join();
  close(listener_);
  SSL_CTX_free(context_);
}

std::vector<std::string> TlsRelay::offered_protocols() const {
  std::lock_guard lock(mutex_);
  return offered_protocols_;
}

// Called by OpenSSL with the client's ALPN list (length-prefixed names) during each handshake;
// picks none, so HTTP/1.1 goes on as the Linux fake tracker does.
int TlsRelay::record_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in,
                          unsigned int in_length, void* self) {
  auto* relay = static_cast<TlsRelay*>(self);
  std::string names = test_support::alpn_names(in, in_length);
  std::lock_guard lock(relay->mutex_);
  relay->offered_protocols_.push_back(std::move(names));
  return SSL_TLSEXT_ERR_NOACK;
}

void TlsRelay::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (poll(&waiting, 1, 50) <= 0) continue;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    track(client);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, client] { carry(client); });
  }
}

void TlsRelay::track(int fd) {
  std::lock_guard lock(mutex_);
  open_sockets_.push_back(fd);
  if (stopping_) shutdown(fd, SHUT_RDWR);
}

// Forgotten before it is closed, so a stop never shuts down a number the system gave again.
void TlsRelay::close_tracked(int fd) {
  {
    std::lock_guard lock(mutex_);
    open_sockets_.erase(std::remove(open_sockets_.begin(), open_sockets_.end(), fd),
                        open_sockets_.end());
  }
  close(fd);
}

// One connection: the handshake, then the bytes both ways until either side closes.
void TlsRelay::carry(int client) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, client);
  int backend = -1;
  bool clean = false;
  if (SSL_accept(ssl) == 1) {
    backend = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(backend_port_);
    if (backend >= 0) track(backend);
    if (backend >= 0 &&
        connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char buffer[16384];
      for (;;) {
        bool from_client = SSL_pending(ssl) > 0;
        bool from_backend = false;
        if (!from_client) {
          pollfd waiting[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
          if (poll(waiting, 2, 200) < 0) break;
          from_client = waiting[0].revents != 0;
          from_backend = waiting[1].revents != 0;
        }
        if (from_client) {
          int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) {
            int error = SSL_get_error(ssl, n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) continue;
            clean = error == SSL_ERROR_ZERO_RETURN;
            break;
          }
          if (!send_all(backend, buffer, static_cast<std::size_t>(n))) break;
        }
        if (from_backend) {
          ssize_t n = recv(backend, buffer, sizeof buffer, 0);
          if (n <= 0) {
            clean = true;
            break;
          }
          if (SSL_write(ssl, buffer, static_cast<int>(n)) != n) break;
        }
      }
    }
  }
  if (clean) SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
  if (backend >= 0) close_tracked(backend);
  close_tracked(client);
}

}  // namespace korvalen::windows_test
