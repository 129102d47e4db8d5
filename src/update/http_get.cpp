// libcurl behind the update facility's GET.
#include "update/http_get.hpp"

#include <curl/curl.h>

#include <memory>

#include "client_state/build_settings.hpp"
#include "server/curl_setup.hpp"
#include "server/root_certificates.hpp"

namespace korvalen::update {
namespace {

using Steady = std::chrono::steady_clock;

struct Sink {
  std::string* body;
  std::size_t max;
  std::chrono::milliseconds stall;
  Steady::time_point last_progress = Steady::now();
  curl_off_t last_sent = 0;
  bool too_long = false;
  bool stalled = false;
  bool out_of_memory = false;
};

// libcurl's callbacks are C: nothing may be thrown through them, so they are noexcept and the
// one allocation among them is caught.

// Called by curl about once a second and whenever data moves: gives up on a transfer that has
// moved no byte, in or out, for the stall time.
int watch_stall(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) noexcept {
  auto* sink = static_cast<Sink*>(user);
  if (sent != sink->last_sent) {
    sink->last_sent = sent;
    sink->last_progress = Steady::now();
  }
  if (Steady::now() - sink->last_progress > sink->stall) {
    sink->stalled = true;
    return 1;
  }
  return 0;
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* sink = static_cast<Sink*>(user);
  std::size_t bytes = size * count;
  if (sink->body->size() + bytes > sink->max) {
    sink->too_long = true;
    return 0;  // aborts the transfer
  }
  try {
    sink->body->append(data, bytes);
  } catch (...) {
    sink->out_of_memory = true;
    return 0;
  }
  sink->last_progress = Steady::now();
  return bytes;
}

}  // namespace

std::expected<HttpAnswer, std::string> http_get(const std::string& url, const std::string& accept,
                                                const HttpLimits& limits, Schemes schemes) {
  char error[CURL_ERROR_SIZE] = {0};
  // The same built-in roots as the tracker requests: nothing is read from the system at run time.
  std::string_view root_pem = limits.root_certificates.empty()
                                  ? server::builtin_root_certificates()
                                  : std::string_view(limits.root_certificates);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(
      server::new_curl_handle(server::CurlSetup{
          .user_agent = settings::kUpdaterUserAgent,
          .root_certificates = root_pem,
          .schemes = schemes == Schemes::HttpsOnly ? "https" : "http,https",
          .connect_timeout = limits.connect,
          .total_timeout = limits.total,
          .error_buffer = error,
      }),
      &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start an HTTP request"));
  HttpAnswer answer;
  Sink sink{&answer.body, limits.max_body, limits.stall};
  std::string accept_header = "Accept: " + accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, accept_header.c_str()), &curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // gzip and friends, decoded by curl
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &watch_stall);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = curl_easy_perform(c);
  if (sink.too_long) return std::unexpected(std::string("answer too long"));
  if (sink.out_of_memory) return std::unexpected(std::string("not enough memory for the answer"));
  if (sink.stalled) return std::unexpected(std::string("the server stopped sending"));
  if (rc != CURLE_OK)
    return std::unexpected(std::string(error[0] != 0 ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace korvalen::update
