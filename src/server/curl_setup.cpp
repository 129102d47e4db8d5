// The shared libcurl set-up.
#include "server/curl_setup.hpp"

#include <algorithm>
#include <string>

#include "platform/libraries.hpp"

namespace korvalen::server {

CURL* new_curl_handle(const CurlSetup& setup) {
  platform::start_curl();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return nullptr;
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, setup.schemes);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, setup.schemes);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (setup.error_buffer != nullptr)
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, setup.error_buffer);
  // libcurl copies every text option, so the views need not outlive this call.
  std::string user_agent(setup.user_agent);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(setup.total_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(setup.connect_timeout, setup.total_timeout).count()));
  curl_easy_setopt(curl, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_blob roots{const_cast<char*>(setup.root_certificates.data()), setup.root_certificates.size(),
                  CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  return curl;
}

}  // namespace korvalen::server
