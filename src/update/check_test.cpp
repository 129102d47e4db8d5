#include "update/check.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "client_state/build_settings.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/fake_tracker.hpp"
#include "tests/support/test_signer.hpp"
#include "update/update_loop.hpp"

namespace korvalen::update {
namespace {

using namespace std::chrono_literals;
using korvalen::test_support::Answer;
using korvalen::test_support::FakeTracker;

const std::string kPackage = std::string(test_support::kSetupPackage);

// The fake tracker over https with its own certificate authority, serving the update endpoint
// and the package; a real minisign key pair signs the package.
class Check : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_ = new korvalen::test_support::TestTls(korvalen::test_support::make_test_tls());
    signer_ = new test_support::Signer(test_support::SigningKey::kRelease);
    other_ = new test_support::Signer(test_support::SigningKey::kOther);
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete signer_;
    delete other_;
  }

  Check() : tracker_(*tls_) {
    settings_.site_url = tracker_.base_url();
    settings_.public_key = signer_->public_key_base64();
    settings_.current_version = "0.1.1";
    // Limits that a loaded machine stays far within: the test about them sets its own.
    for (auto* limits : {&settings_.check_limits, &settings_.download_limits}) {
      limits->root_certificates = tls_->ca_pem;
      limits->connect = 60s;
      limits->stall = 60s;
      limits->total = 120s;
    }
    tracker_.answer("GET", "/pkg/setup.exe", Answer{200, kPackage, "application/octet-stream"});
  }

  std::string package_url() const { return tracker_.base_url() + "/pkg/setup.exe"; }
  std::string signed_with(const std::string& comment = "timestamp:1\tfile:setup.exe") const {
    return signer_->sign(kPackage, comment);
  }
  void announce(const std::string& body, int status = 200) {
    tracker_.answer("GET", "/api/client/update", Answer{status, body});
  }
  void announce_version(const std::string& version, const std::string& signature) {
    announce(
        fmt::format(R"({{"version":"{}","notes":"Nouveautés","pub_date":"2026-03-05T18:04:09Z",)"
                    R"("platforms":{{"windows-x86_64-nsis":{{"url":"{}","signature":"{}"}}}}}})",
                    version, package_url(), signature));
  }
  std::size_t downloads() const { return tracker_.requests_to("GET", "/pkg/setup.exe").size(); }

  static korvalen::test_support::TestTls* tls_;
  static test_support::Signer* signer_;
  static test_support::Signer* other_;
  FakeTracker tracker_;
  CheckSettings settings_;
};
korvalen::test_support::TestTls* Check::tls_ = nullptr;
test_support::Signer* Check::signer_ = nullptr;
test_support::Signer* Check::other_ = nullptr;

TEST_F(Check, ANewerReleaseIsDownloadedVerifiedAndKept) {
  std::string signature = signed_with("timestamp:1\tversion:0.2.0");
  announce_version("v0.2.0", signature);
  auto found = check_update(std::nullopt, settings_);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->version, "0.2.0");
  EXPECT_EQ(found->current_version, "0.1.1");
  EXPECT_EQ(found->notes, "Nouveautés");
  EXPECT_EQ(found->pub_date, "2026-03-05T18:04:09Z");
  EXPECT_EQ(found->download_url, package_url());
  EXPECT_EQ(found->signature, signature);
  EXPECT_EQ(found->package, kPackage);

  auto checks = tracker_.requests_to("GET", "/api/client/update");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].target, "/api/client/update");  // nothing identifies the client
  EXPECT_EQ(checks[0].header("accept"), "application/json");
  EXPECT_EQ(checks[0].header("user-agent"), fmt::format("KorvalenUpdater/{}", settings::kVersion));
  EXPECT_FALSE(checks[0].header("authorization"));
  auto download = tracker_.requests_to("GET", "/pkg/setup.exe");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("accept"), "application/octet-stream");
  EXPECT_EQ(download[0].header("user-agent"),
            fmt::format("KorvalenUpdater/{}", settings::kVersion));
  EXPECT_FALSE(download[0].header("authorization"));
}

TEST_F(Check, OnlyHttp11IsOfferedForTheCheckAndTheDownload) {
  announce_version("v0.2.0", signed_with("timestamp:1\tversion:0.2.0"));
  ASSERT_TRUE(check_update(std::nullopt, settings_));
  auto offered = tracker_.offered_protocols();
#ifdef _WIN32
  if (offered.empty())
    GTEST_SKIP() << "curl turns ALPN off for Schannel under Wine: no offered protocol to see";
#endif
  EXPECT_EQ(offered, (std::vector<std::string>{"http/1.1", "http/1.1"}));
}

TEST_F(Check, NothingIsDownloadedWithoutANewRelease) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::optional<std::string> pending;
  } cases[] = {
      {"204", 204, "", std::nullopt},
      {"404", 404, "{}", std::nullopt},
      {"500", 500, "", std::nullopt},
      {"the running version", 200, "0.1.1", std::nullopt},
      {"an older one", 200, "0.1.0", std::nullopt},
      {"a pre-release of the running one", 200, "0.1.1-rc.1", std::nullopt},
      {"the pending one again", 200, "0.2.0", "0.2.0"},
  };
  for (const auto& c : cases) {
    if (c.status == 200)
      announce_version(c.body, signed_with());
    else
      announce(c.body, c.status);
    EXPECT_FALSE(check_and_download_update(c.pending, settings_)) << c.what;
    EXPECT_EQ(downloads(), 0u) << c.what;
  }
  // Another version than the pending one is downloaded, even a lower one.
  announce_version("0.1.5", signed_with());
  auto lower = check_update("0.2.0", settings_);
  ASSERT_TRUE(lower) << lower.error();
  EXPECT_EQ(lower->version, "0.1.5");
}

TEST_F(Check, PlatformKeysAndBrokenDescriptions) {
  std::string sig = signed_with();
  std::string url = package_url();
  announce(fmt::format(
      R"({{"version":"0.2.0","platforms":{{"windows-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
      url, sig));
  EXPECT_TRUE(check_update(std::nullopt, settings_));
  announce(fmt::format(R"({{"version":"0.2.0","url":"{}","signature":"{}"}})", url, sig));
  EXPECT_TRUE(check_update(std::nullopt, settings_));
  ASSERT_EQ(downloads(), 2u);

  const std::string refused[] = {
      fmt::format(
          R"({{"version":"0.2.0","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
          url, sig),
      fmt::format(R"({{"version":"0.2.0","platforms":{{"windows-x86_64":{{"url":"{}"}}}}}})", url),
      fmt::format(R"({{"version":"0.2.0","url":"{}"}})", url),
      fmt::format(R"({{"version":"0.2.0","pub_date":"hier","url":"{}","signature":"{}"}})", url,
                  sig),
      "pas du JSON",
  };
  for (const auto& body : refused) {
    announce(body);
    EXPECT_FALSE(check_update(std::nullopt, settings_)) << body;
  }
  EXPECT_EQ(downloads(), 2u);
}

TEST_F(Check, UnverifiedPackagesAreRefused) {
  struct Case {
    const char* what;
    std::string signature;
  } cases[] = {
      {"another key", other_->sign(kPackage, "timestamp:1")},
      {"another signed version", signed_with("timestamp:1\tversion:0.3.0")},
      {"another package", signer_->sign(test_support::kOtherPackage, "timestamp:1")},
      {"not base64", "%%%"},
  };
  for (const auto& c : cases) {
    announce_version("0.2.0", c.signature);
    EXPECT_FALSE(check_update(std::nullopt, settings_)) << c.what;
  }
  EXPECT_EQ(downloads(), 4u);

  tracker_.answer("GET", "/pkg/setup.exe", Answer{503, "busy"});
  announce_version("0.2.0", signed_with());
  EXPECT_EQ(check_update(std::nullopt, settings_).error(),
            "Download request failed with status: 503");
}

// The release is still looked up, but its package is not fetched when it could never be
// verified (no key compiled in, or one that does not read as a key) or never be installed.
TEST_F(Check, NothingIsDownloadedThatThisBuildCouldNeverVerifyOrInstall) {
  korvalen::test_support::FakeSystem windows;
  korvalen::test_support::FakeSystem no_installers;
  no_installers.launches_installers = false;
  struct Case {
    const char* what;
    korvalen::test_support::FakeSystem* system;
    std::string key;
    std::string reason;
  } cases[] = {
      {"no key", &windows, "", "no public key to verify updates with"},
      {"not a key", &windows, "a2V5", "no public key to verify updates with"},
      {"no installer launcher", &no_installers, signer_->public_key_base64(),
       "this system cannot install updates"},
  };
  announce_version("0.2.0", signed_with());
  for (const auto& c : cases) {
    auto settings = check_settings(Services{c.system, nullptr, tracker_.base_url()},
                                   UpdaterConfig{.public_key = c.key, .current_version = "0.1.1"});
    settings.check_limits = settings_.check_limits;
    settings.download_limits = settings_.download_limits;
    auto found = check_update(std::nullopt, settings);
    ASSERT_FALSE(found) << c.what;
    EXPECT_EQ(found.error(), c.reason) << c.what;
  }
  EXPECT_EQ(tracker_.requests_to("GET", "/api/client/update").size(), 3u);
  EXPECT_EQ(downloads(), 0u);

  // The same settings with a key and a launcher download it.
  auto settings = check_settings(
      Services{&windows, nullptr, tracker_.base_url()},
      UpdaterConfig{.public_key = signer_->public_key_base64(), .current_version = "0.1.1"});
  settings.check_limits = settings_.check_limits;
  settings.download_limits = settings_.download_limits;
  ASSERT_TRUE(check_update(std::nullopt, settings));
  EXPECT_EQ(downloads(), 1u);
}

TEST_F(Check, OnlyAnHttpsEndpointIsAsked) {
  announce_version("0.2.0", signed_with());
  settings_.site_url = "http://127.0.0.1:" + std::to_string(tracker_.port());
  EXPECT_FALSE(check_update(std::nullopt, settings_));
  settings_.site_url = "pas une adresse";
  EXPECT_FALSE(check_update(std::nullopt, settings_));
  EXPECT_TRUE(tracker_.requests().empty());
}

TEST_F(Check, TheCheckFollowsRedirectsOnlyToHttpsWhileThePackageMayComeOverHttp) {
  // The same release, signed, served over plain http: a redirect there must not be followed, or
  // a plain-text answer could choose what gets installed.
  FakeTracker plain;
  plain.answer("GET", "/pkg/setup.exe", Answer{200, kPackage, "application/octet-stream"});
  std::string release = fmt::format(R"({{"version":"0.2.0","url":"{}","signature":"{}"}})",
                                    plain.base_url() + "/pkg/setup.exe", signed_with());
  plain.answer("GET", "/update.json", Answer{200, release});
  tracker_.answer("GET", "/update.json", Answer{200, release});

  tracker_.answer("GET", "/api/client/update",
                  Answer{302, "", "text/plain", {{"Location", plain.base_url() + "/update.json"}}});
  EXPECT_FALSE(check_update(std::nullopt, settings_));
  EXPECT_TRUE(plain.requests_to("GET", "/update.json").empty());

  // A redirect that stays on https is followed, and the package itself may come over http.
  tracker_.answer(
      "GET", "/api/client/update",
      Answer{302, "", "text/plain", {{"Location", tracker_.base_url() + "/update.json"}}});
  auto found = check_update(std::nullopt, settings_);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->version, "0.2.0");
  EXPECT_EQ(plain.requests_to("GET", "/pkg/setup.exe").size(), 1u);
}

TEST_F(Check, ASilentOrStallingServerIsGivenUpWithinTheLimits) {
  // A server that never answers is given up at the total limit (without one, the check would
  // wait for ever, well past the bound here).
  korvalen::test_support::SilentServer silent;
  const auto fixture_limits = settings_.check_limits;
  settings_.site_url = "https://127.0.0.1:" + std::to_string(silent.listener.port().value());
  settings_.check_limits.stall = 2s;
  settings_.check_limits.total = 3s;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(check_update(std::nullopt, settings_));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

  // A download that stops midway is given up after the stall limit: the rest of the package
  // would come before the total limit, and the update would then be found. The check before it
  // gets the fixture's limits back: a loaded machine may take longer than 3 s to ask for it.
  settings_.check_limits = fixture_limits;
  settings_.site_url = tracker_.base_url();
  // The stall limit runs from the start of the request, connection and TLS included, which a
  // loaded machine under Wine took more than a second to make: it is well above that here, and
  // the pause well above it.
  settings_.download_limits.stall = 10s;
  settings_.download_limits.total = 10min;
  Answer stalled{200, kPackage, "application/octet-stream"};
  stalled.pause_midway = 120s;
  tracker_.answer("GET", "/pkg/setup.exe", stalled);
  announce_version("0.2.0", signed_with());
  auto stalled_check = check_update(std::nullopt, settings_);
  ASSERT_FALSE(stalled_check);
  EXPECT_EQ(downloads(), 1u) << "the check ended with: " << stalled_check.error();
}

}  // namespace
}  // namespace korvalen::update
