// Runs a command (a Windows test program under Wine) while an HTTP and an HTTPS fake server
// listen on 127.0.0.1, and passes their addresses and the roots to trust through the
// environment, which Wine hands on to the Windows program. A control server there also makes
// test certificates and TLS relays for the program's own fake trackers
// (tests/support/host_tls.hpp):
//
//   korvalen_windows_test_servers /usr/lib/wine/wine64 windows_libraries_test.exe [arguments]
//
// Exits with the command's status.
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/fake_tracker.hpp"
#include "tests/support/host_tls.hpp"
#include "tests/windows/test_servers.hpp"
#include "tests/windows/tls_relay.hpp"

namespace wt = korvalen::windows_test;
using korvalen::test_support::Answer;
using korvalen::test_support::FakeTracker;
using korvalen::test_support::RecordedRequest;
using nlohmann::json;

namespace {

// The relays of the program's HTTPS fake trackers, by their TLS port.
struct Relays {
  std::mutex mutex;
  std::map<std::uint16_t, std::unique_ptr<wt::TlsRelay>> by_port;
};

// Answers the control requests of tests/support/host_tls.hpp; a malformed one gets 400.
void serve_control(FakeTracker& control, Relays& relays) {
  auto json_answer = [](const json& body) {
    return Answer{.status = 200, .body = body.dump(), .content_type = "application/json"};
  };
  auto relay_port = [](const RecordedRequest& request) {
    return json::parse(request.body).at("port").get<std::uint16_t>();
  };
  auto guarded = [](auto handler) {
    return [handler](const RecordedRequest& request) {
      try {
        return handler(request);
      } catch (const json::exception& e) {
        return Answer{.status = 400, .body = e.what(), .content_type = "text/plain"};
      }
    };
  };
  control.answer_with(
      "POST", "/tls", guarded([=](const RecordedRequest&) {
        auto tls = korvalen::test_support::make_test_tls();
        return json_answer(
            {{"ca_pem", tls.ca_pem}, {"cert_pem", tls.cert_pem}, {"key_pem", tls.key_pem}});
      }));
  control.answer_with("POST", "/relay", guarded([=, &relays](const RecordedRequest& request) {
                        auto body = json::parse(request.body);
                        auto relay =
                            std::make_unique<wt::TlsRelay>(body.at("cert_pem").get<std::string>(),
                                                           body.at("key_pem").get<std::string>(),
                                                           body.at("port").get<std::uint16_t>());
                        auto port = relay->port();
                        std::lock_guard lock(relays.mutex);
                        relays.by_port[port] = std::move(relay);
                        return json_answer({{"port", port}});
                      }));
  control.answer_with("POST", "/relay/protocols",
                      guarded([=, &relays](const RecordedRequest& request) {
                        std::lock_guard lock(relays.mutex);
                        auto found = relays.by_port.find(relay_port(request));
                        if (found == relays.by_port.end())
                          return Answer{.status = 404, .body = "", .content_type = "text/plain"};
                        return json_answer(found->second->offered_protocols());
                      }));
  control.answer_with("POST", "/relay/close", guarded([=, &relays](const RecordedRequest& request) {
                        std::unique_ptr<wt::TlsRelay> closed;
                        {
                          std::lock_guard lock(relays.mutex);
                          auto found = relays.by_port.find(relay_port(request));
                          if (found != relays.by_port.end()) {
                            closed = std::move(found->second);
                            relays.by_port.erase(found);
                          }
                        }
                        return json_answer(json::object());
                      }));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s command [arguments]\n", argv[0]);
    return 2;
  }
  FakeTracker http;
  http.answer("GET", std::string(wt::kGzipPath),
              Answer{.status = 200,
                     .body = std::string(wt::kGzipText),
                     .content_type = "text/plain",
                     .gzip = true});
  auto tls = korvalen::test_support::make_test_tls();
  auto other = korvalen::test_support::make_test_tls();
  FakeTracker https(tls);
  https.answer(
      "GET", std::string(wt::kHelloPath),
      Answer{.status = 200, .body = std::string(wt::kHelloText), .content_type = "text/plain"});

  // Declared before the control server, so its handlers never outlive the relays.
  Relays relays;
  FakeTracker control;
  serve_control(control, relays);
  // A relay writing to a client that has gone must not end this program.
  std::signal(SIGPIPE, SIG_IGN);

  setenv(korvalen::test_support::kHostTlsUrl, control.base_url().c_str(), 1);
  setenv(wt::kHttpUrl, http.base_url().c_str(), 1);
  setenv(wt::kHttpsUrl, https.base_url().c_str(), 1);
  setenv(wt::kTrustedRoots, tls.ca_pem.c_str(), 1);
  setenv(wt::kOtherRoots, other.ca_pem.c_str(), 1);

  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      return 2;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
