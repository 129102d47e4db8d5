// The fake tracker server on cpp-httplib, and the test certificate authority on OpenSSL; in the
// Windows build, which has no OpenSSL, both TLS parts come from the host (host_tls.hpp).
#include "tests/support/fake_tracker.hpp"

#include <httplib.h>
#if !KORVALEN_TEST_TLS
#include <nlohmann/json.hpp>
#endif

#include "tests/support/host_tls.hpp"
#if KORVALEN_TEST_TLS
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace korvalen::test_support {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fake tracker: %s\n", what);
  std::abort();
}

std::string gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    fail("deflateInit2");
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fail("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

#if KORVALEN_TEST_TLS
// --- test certificates -------------------------------------------------------------------

EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) fail("EVP_EC_gen");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("X509_add_ext");
  X509_EXTENSION_free(ext);
}

// Both r and s of the certificate's ECDSA signature take all 32 bytes of a P-256 number.
bool full_length_signature(const X509* cert) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert);
  const unsigned char* der = ASN1_STRING_get0_data(signature);
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
  if (parsed == nullptr) fail("d2i_ECDSA_SIG");
  bool full =
      BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
  ECDSA_SIG_free(parsed);
  return full;
}

X509* new_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                      long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert, key);
  X509* signer = issuer ? issuer : cert;
  if (issuer == nullptr) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert, signer, NID_authority_key_identifier, "keyid");
  }
  // Signed again until both halves of the signature are 32 bytes long: Wine's certificate check
  // joins r and s at their encoded lengths, so it refuses the one signature in about 128 whose r
  // or s is shorter. ECDSA signs with a fresh random number each time.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 1000) fail("no full-length ECDSA signature");
    if (X509_sign(cert, issuer_key, EVP_sha256()) == 0) fail("X509_sign");
    if (full_length_signature(cert)) break;
  }
  return cert;
}

template <typename Write>
std::string pem_of(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (write(bio) != 1) fail("PEM write");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return out;
}

X509* certificate_from_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) fail("PEM_read_bio_X509");
  return cert;
}

EVP_PKEY* key_from_pem(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) fail("PEM_read_bio_PrivateKey");
  return key;
}
#else
// --- the host's certificates and TLS relays ------------------------------------------------

// One control request to the host's test servers; anything but a JSON answer ends the test
// program with the reason, as every fixture failure here does.
nlohmann::json ask_host(const std::string& path, const nlohmann::json& body) {
  const char* url = std::getenv(kHostTlsUrl);
  if (url == nullptr || *url == '\0')
    fail(
        "no HTTPS in this build without the host's test servers: run the program through "
        "korvalen_windows_test_servers");
  httplib::Client client(url);
  client.set_read_timeout(30, 0);
  auto answer = client.Post(path, body.dump(), "application/json");
  if (!answer || answer->status != 200) fail("the host's test servers did not answer");
  return nlohmann::json::parse(answer->body);
}
#endif

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

#if KORVALEN_TEST_TLS
TestTls make_test_tls() {
  EVP_PKEY* ca_key = new_key();
  X509* ca = new_certificate("Korvalen Test CA", ca_key, nullptr, ca_key, 1);
  EVP_PKEY* server_key = new_key();
  X509* server = new_certificate("127.0.0.1", server_key, ca, ca_key, 2);
  TestTls tls{
      pem_of([&](BIO* b) { return PEM_write_bio_X509(b, ca); }),
      pem_of([&](BIO* b) { return PEM_write_bio_X509(b, server); }),
      pem_of([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, server_key, nullptr, nullptr, 0, nullptr, nullptr);
      }),
  };
  X509_free(server);
  EVP_PKEY_free(server_key);
  X509_free(ca);
  EVP_PKEY_free(ca_key);
  return tls;
}
#else
TestTls make_test_tls() {
  auto made = ask_host("/tls", nlohmann::json::object());
  return TestTls{made.at("ca_pem").get<std::string>(), made.at("cert_pem").get<std::string>(),
                 made.at("key_pem").get<std::string>()};
}
#endif

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_text_ignoring_case(key, name)) return value;
  return std::nullopt;
}

struct FakeTracker::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;  // where clients connect: the relay's port when the host carries the TLS
  bool https = false;
  bool relayed = false;

  struct Script {
    std::vector<Answer> answers;  // in turn, the last repeats
    std::size_t next = 0;
    std::function<Answer(const RecordedRequest&)> handler;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable recorded;
  // Set when the tracker is dropped: a stalled answer stops waiting then, so a stall can be
  // longer than anything the client under test should wait without holding up the test.
  bool stopping = false;
  std::condition_variable stopped;
  std::map<std::pair<std::string, std::string>, Script> scripts;
  std::vector<RecordedRequest> requests;
  std::vector<std::string> offered_protocols;

#if KORVALEN_TEST_TLS
  // Called by OpenSSL with the client's ALPN list (length-prefixed names) during each handshake.
  static int record_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in,
                         unsigned int in_length, void* self) {
    auto* impl = static_cast<Impl*>(self);
    std::string names = alpn_names(in, in_length);
    std::lock_guard lock(impl->mutex);
    impl->offered_protocols.push_back(std::move(names));
    return SSL_TLSEXT_ERR_NOACK;
  }
#endif

  void start() {
    // Route handlers, not a pre-routing hook: cpp-httplib reads the request body only for them.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      handle(req, res);
    };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    // cpp-httplib gives up a write that waits five seconds for the client to read: a loaded
    // machine (Wine's curl above all) left ten-mebibyte answers cut short. The tests' own
    // deadlines and stalls decide when an exchange ends, not the fixture's.
    server->set_read_timeout(std::chrono::minutes(2));
    server->set_write_timeout(std::chrono::minutes(2));
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) fail("cannot listen on 127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    // stop() only reaches a server that is already running; a fixture dropped at once would
    // otherwise leave its accept loop behind and hang in the join.
    for (int i = 0; !server->is_running(); ++i) {
      if (i == 5000) fail("server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record{req.method, req.path, req.target, {}, req.body};
    for (const auto& [key, value] : req.headers) record.headers.emplace_back(key, value);
    Answer answer{404, "", "text/plain", {}, false};
    std::function<Answer(const RecordedRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(record);
      recorded.notify_all();
      auto it = scripts.find({req.method, req.path});
      if (it != scripts.end()) {
        Script& script = it->second;
        if (script.handler) {
          handler = script.handler;
        } else if (!script.answers.empty()) {
          answer = script.answers[std::min(script.next, script.answers.size() - 1)];
          ++script.next;
        }
      }
    }
    if (handler) answer = handler(record);
    res.status = answer.status;
    for (const auto& [key, value] : answer.headers) res.set_header(key.c_str(), value);
    auto body = std::make_shared<std::string>(answer.gzip ? gzip(answer.body) : answer.body);
    if (answer.gzip) res.set_header("Content-Encoding", "gzip");
    if (body->empty()) {
      res.set_header("Content-Type", answer.content_type);
      res.set_header("Content-Length", "0");
      return;
    }
    // A content provider with a known length is written as it is: cpp-httplib compresses only
    // plain bodies on its own, and the script decides about compression here.
    auto pause = answer.pause_midway;
    res.set_content_provider(
        body->size(), answer.content_type,
        [this, body, pause](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::size_t half = body->size() / 2;
          if (pause.count() > 0 && offset < half) length = half - offset;
          bool ok = sink.write(body->data() + offset, length);
          if (pause.count() > 0 && offset + length == half) {
            std::unique_lock lock(mutex);
            if (stopped.wait_for(lock, pause, [this] { return stopping; })) return false;
          }
          return ok;
        });
  }
};

FakeTracker::FakeTracker() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->start();
}

#if KORVALEN_TEST_TLS
FakeTracker::FakeTracker(const TestTls& tls) : impl_(std::make_unique<Impl>()) {
  X509* cert = certificate_from_pem(tls.cert_pem);
  EVP_PKEY* key = key_from_pem(tls.key_pem);
  auto server = std::make_unique<httplib::SSLServer>(cert, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) fail("TLS server could not start");
  SSL_CTX_set_alpn_select_cb(server->ssl_context(), &Impl::record_alpn, impl_.get());
  impl_->server = std::move(server);
  impl_->https = true;
  impl_->start();
}
#else
// The scripts and records stay here on a plain server; the host's relay in front of it does the
// TLS with this certificate.
FakeTracker::FakeTracker(const TestTls& tls) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->start();
  auto relay = ask_host(
      "/relay", {{"cert_pem", tls.cert_pem}, {"key_pem", tls.key_pem}, {"port", impl_->port}});
  impl_->port = relay.at("port").get<int>();
  impl_->https = true;
  impl_->relayed = true;
}
#endif

FakeTracker::~FakeTracker() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
#if !KORVALEN_TEST_TLS
  if (impl_->relayed) ask_host("/relay/close", {{"port", impl_->port}});
#endif
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeTracker::port() const {
  return static_cast<std::uint16_t>(impl_->port);
}

std::string FakeTracker::base_url() const {
  // Schannel, under Wine as on Windows, matches a certificate only against a DNS name.
  if (impl_->relayed) return "https://localhost:" + std::to_string(impl_->port);
  return (impl_->https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void FakeTracker::answer(std::string method, std::string path, Answer answer) {
  answer_in_turn(std::move(method), std::move(path), {std::move(answer)});
}

void FakeTracker::answer_in_turn(std::string method, std::string path,
                                 std::vector<Answer> answers) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(path)}] =
      Impl::Script{std::move(answers), 0, nullptr};
}

void FakeTracker::answer_with(std::string method, std::string path,
                              std::function<Answer(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(path)}] = Impl::Script{{}, 0, std::move(handler)};
}

std::vector<RecordedRequest> FakeTracker::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeTracker::requests_to(std::string_view method,
                                                      std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

std::vector<std::string> FakeTracker::offered_protocols() const {
#if !KORVALEN_TEST_TLS
  if (impl_->relayed)
    return ask_host("/relay/protocols", {{"port", impl_->port}}).get<std::vector<std::string>>();
#endif
  std::lock_guard lock(impl_->mutex);
  return impl_->offered_protocols;
}

bool FakeTracker::wait_for_requests(std::size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->recorded.wait_for(lock, bound, [&] { return impl_->requests.size() >= count; });
}

}  // namespace korvalen::test_support
