// The system's data protection: a sealed value opens again for this user, never shows the
// secret, and anything else is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/protect.hpp"
#include "platform/protect_testing.hpp"
#include "platform/win32/text.hpp"

namespace korvalen::platform {
namespace {

TEST(WindowsProtect, RoundTripAndGarbageRefused) {
  for (std::string plain : {std::string("the token"), std::string(), std::string(5000, 't')}) {
    auto sealed = protect(plain, "ignored.key");
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    if (!plain.empty()) {
      EXPECT_EQ(sealed->find(plain), std::string::npos);
    }
    EXPECT_EQ(unprotect(*sealed, "ignored.key").value(), plain);
  }
  auto sealed = protect("the token", "").value();
  EXPECT_NE(protect("the token", "").value(), sealed);  // salted: equal secrets look different
  // Damage where the value's check covers it: the sealed bytes and their signature at the end.
  std::string changed_data = sealed, changed_signature = sealed;
  changed_data[sealed.size() - 25] ^= 1;
  changed_signature.back() ^= 1;
  std::string cut = sealed.substr(0, sealed.size() - 1);
  for (const std::string& bad :
       {changed_data, changed_signature, cut, std::string("garbage"), std::string()}) {
    auto refused = unprotect(bad, "");
    EXPECT_FALSE(refused.has_value()) << bad.size() << " of " << sealed.size();
    if (!refused) {
      EXPECT_FALSE(refused.error().text.empty());
    }
  }
  // What the system sealed and no longer opens is known for a lost secret; other bytes (a token
  // an older writer kept in the clear) are not.
  for (const std::string& lost : {changed_data, changed_signature, cut}) {
    auto refused = unprotect(lost, "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().failure, UnprotectFailure::lost)
        << lost.size() << " " << refused.error().text;
  }
  for (const std::string& other :
       {std::string("garbage"), std::string(), sealed.substr(0, 20), std::string(64, 'a')}) {
    auto refused = unprotect(other, "");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().failure, UnprotectFailure::not_sealed)
        << other.size() << " " << refused.error().text;
  }
}

// The system's refusals of a value it sealed, by their code: another user's or machine's key or
// a damaged value never opens; anything else (the profile not loaded yet at log-on, the
// protection service not started) is worth another try, and the value opens once it passes.
TEST(WindowsProtect, RefusalsAreToldByTheirCode) {
  auto sealed = protect("the token", "").value();
  struct Case {
    DWORD code;
    UnprotectFailure failure;
  } cases[] = {
      {ERROR_INVALID_DATA, UnprotectFailure::lost},
      {static_cast<DWORD>(NTE_BAD_DATA), UnprotectFailure::lost},
      {static_cast<DWORD>(NTE_BAD_KEY_STATE), UnprotectFailure::lost},
      {RPC_S_SERVER_UNAVAILABLE, UnprotectFailure::not_now},
      {ERROR_FILE_NOT_FOUND, UnprotectFailure::not_now},
      {ERROR_NOT_ENOUGH_MEMORY, UnprotectFailure::not_now},
  };
  for (const auto& c : cases) {
    testing::fail_unprotect(c.code);
    auto refused = unprotect(sealed, "");
    ASSERT_FALSE(refused.has_value()) << c.code;
    EXPECT_EQ(refused.error().failure, c.failure) << c.code;
    EXPECT_EQ(refused.error().text, win32::error_text(c.code));
    EXPECT_EQ(unprotect(sealed, "").value(), "the token") << "only one call fails";
  }
  // A token in the clear that the system turns away is no sealed value, whatever the code.
  testing::fail_unprotect(RPC_S_SERVER_UNAVAILABLE);
  auto plain = unprotect(std::string(64, 'a'), "");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().failure, UnprotectFailure::not_sealed);
}

}  // namespace
}  // namespace korvalen::platform
