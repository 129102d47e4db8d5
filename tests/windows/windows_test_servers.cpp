// Runs a command (a Windows test program under Wine) while an HTTP and an HTTPS fake server
// listen on 127.0.0.1, and passes their addresses and the roots to trust through the
// environment, which Wine hands on to the Windows program:
//
//   korvalen_windows_test_servers /usr/lib/wine/wine64 windows_libraries_test.exe [arguments]
//
// Exits with the command's status.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/fake_tracker.hpp"
#include "tests/windows/test_servers.hpp"

namespace wt = korvalen::windows_test;
using korvalen::test_support::Answer;
using korvalen::test_support::FakeTracker;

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
