// The libcurl side of a tracker request. libcurl runs one hop at a time with its own redirect
// following switched off; this file decides what to read of each answer, follows Location
// headers itself (without the Authorization header) and turns libcurl's codes into the short
// error texts the user may see.
#include "server/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>

#include <fmt/format.h>

#include "client_state/build_settings.hpp"
#include "server/curl_setup.hpp"

namespace korvalen::server {
namespace {

using Clock = std::chrono::steady_clock;

struct Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  ~Handle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

// What one hop reads while libcurl runs.
struct Transfer {
  CURL* curl = nullptr;
  BodyUse use = BodyUse::Delivery;
  long status = 0;  // set once the final header block of this hop has ended
  bool read_body = false;
  bool stopped = false;  // we ended the transfer on purpose
  bool over_limit = false;
  bool out_of_memory = false;
  std::string body;
};

// libcurl's callbacks are C: nothing may be thrown through them, so they are noexcept and the
// one allocation among them is caught.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {  // interim 1xx blocks are not the answer
      t->status = code;
      t->body.clear();
      if (code < 400) {
        t->read_body = t->use != BodyUse::Delivery;
      } else if ((code < 500 && code != 401 && code != 429) ||
                 t->use == BodyUse::JsonAndEveryRefusal) {
        t->read_body = true;
      } else {
        t->read_body = false;
      }
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!t->read_body) {
    t->stopped = true;
    return 0;  // ends the transfer: nothing more of this body is wanted
  }
  // Counted after gzip decoding, which libcurl has done before this call.
  if (t->body.size() + length > kErrorBodyLimit) {
    t->over_limit = true;
    t->stopped = true;
    return 0;
  }
  try {
    t->body.append(data, length);
  } catch (...) {
    t->out_of_memory = true;
    t->stopped = true;
    return 0;
  }
  return length;
}

std::string_view kind_of(CURLcode code, CURL* curl, const char* detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Dns Failed";
    case CURLE_COULDNT_CONNECT:
      return "Connection Failed";
    case CURLE_OPERATION_TIMEDOUT: {
      // The deadline can strike in name resolution, before the connection or after it.
      if (detail != nullptr && std::string_view(detail).starts_with("Resolving timed out"))
        return "Dns Failed";
      curl_off_t connected = 0;
      curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected);
      return connected == 0 ? "Connection Failed" : "Network Error";
    }
    case CURLE_URL_MALFORMAT:
      return "Bad URL";
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "Unknown Scheme";
    case CURLE_WEIRD_SERVER_REPLY:
      return "Bad Status";
    default:
      return "Network Error";
  }
}

TransportError transport_error(std::string_view url, CURLcode code, CURL* curl,
                               const char* detail) {
  std::string text = fmt::format("{}: {}", url, kind_of(code, curl, detail));
  std::string_view reason =
      detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  // libcurl's texts are one line; keep them so whatever a peer puts in them.
  std::string one_line(reason);
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  if (!one_line.empty()) text += fmt::format(": {}", one_line);
  return {std::move(text), code == CURLE_OPERATION_TIMEDOUT};
}

// Whether `url` begins with "{scheme}:", the scheme compared without regard to case.
bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

struct Hop {
  std::string method;
  std::string url;
  bool with_token = true;
  const std::string* body = nullptr;
};

struct HopResult {
  CURLcode code = CURLE_OK;
  std::string error_text;
  Transfer transfer;
  std::optional<std::string> redirect_url;
  std::optional<TransportError> failure;
};

HopResult run_hop(const Hop& hop, const HttpRequest& request, BodyUse use,
                  const HttpSettings& settings, std::chrono::milliseconds remaining) {
  HopResult result;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Handle handle;
  handle.curl = new_curl_handle(CurlSetup{.user_agent = settings::kTrackerUserAgent,
                                          .root_certificates = settings.root_certificates,
                                          .total_timeout = remaining,
                                          .error_buffer = error_buffer});
  if (handle.curl == nullptr) {
    result.failure =
        TransportError{fmt::format("{}: Network Error: libcurl could not start", hop.url)};
    return result;
  }
  CURL* curl = handle.curl;
  result.transfer.curl = curl;
  result.transfer.use = use;

  curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  // An empty proxy switches off every proxy, the environment's included.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");

  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.transfer);

  std::string authorization;
  if (hop.with_token) {
    authorization = "Authorization: Bearer " + request.bearer_token;
    handle.headers = curl_slist_append(handle.headers, authorization.c_str());
  }
  if (hop.body != nullptr)
    handle.headers = curl_slist_append(handle.headers, "Content-Type: application/json");
  else  // a POST without a body says nothing of a body type (libcurl would name a form)
    handle.headers = curl_slist_append(handle.headers, "Content-Type:");
  handle.headers = curl_slist_append(handle.headers, "Expect:");  // no 100-continue round trip
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

  if (hop.body != nullptr) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()));
    if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  result.code = curl_easy_perform(curl);
  // The Authorization value must not linger in freed memory longer than needed.
  std::fill(authorization.begin(), authorization.end(), '\0');

  Transfer& t = result.transfer;
  if (t.status == 0) {
    result.failure = transport_error(hop.url, result.code, curl, error_buffer);
    return result;
  }
  if (t.status >= 300 && t.status < 400) {
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr)
      result.redirect_url = std::string(location);
  }
  if (t.out_of_memory)
    result.error_text = fmt::format("{}: Network Error: not enough memory for the answer", hop.url);
  else if (result.code != CURLE_OK && !(result.code == CURLE_WRITE_ERROR && t.stopped))
    result.error_text = transport_error(hop.url, result.code, curl, error_buffer).text;
  return result;
}

}  // namespace

HttpOutcome perform(const HttpRequest& request, BodyUse use, const HttpSettings& settings) {
  auto start = Clock::now();
  Hop hop{request.method, request.url, true, request.json_body ? &*request.json_body : nullptr};
  for (int redirects = 0;; ++redirects) {
    auto remaining = settings.deadline -
                     std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (remaining <= std::chrono::milliseconds(0))
      return std::unexpected(
          TransportError{fmt::format("{}: Network Error: timed out", hop.url), true});
    HopResult result = run_hop(hop, request, use, settings, remaining);
    if (result.failure) return std::unexpected(std::move(*result.failure));
    Transfer& t = result.transfer;
    if (result.redirect_url) {
      if (redirects == kMaxRedirects)
        return std::unexpected(TransportError{fmt::format("{}: Too Many Redirects", hop.url)});
      // Once on TLS, the request never goes on in the clear, where anyone on the way could
      // answer in the tracker's name.
      if (has_scheme(hop.url, "https") && !has_scheme(*result.redirect_url, "https"))
        return std::unexpected(TransportError{
            fmt::format("{}: Unknown Scheme: redirect from https to another scheme refused",
                        *result.redirect_url)});
      // As browsers do: 303, and 301/302 after a POST, become a GET without a body. A post that
      // has to reach the server stops there: the GET would deliver nothing.
      if (t.status == 303 || ((t.status == 301 || t.status == 302) && hop.method == "POST")) {
        if (use == BodyUse::Delivery && hop.method != "GET") return HttpAnswer{.status = t.status};
        hop.method = "GET";
        hop.body = nullptr;
      }
      hop.url = std::move(*result.redirect_url);
      hop.with_token = false;
      continue;
    }
    HttpAnswer answer;
    answer.status = t.status;
    answer.body = std::move(t.body);
    answer.body_over_limit = t.over_limit;
    if (!result.error_text.empty())
      answer.body_error =
          TransportError{result.error_text, result.code == CURLE_OPERATION_TIMEDOUT};
    return answer;
  }
}

}  // namespace korvalen::server
