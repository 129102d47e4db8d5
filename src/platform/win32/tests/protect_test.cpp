// The system's data protection: a sealed value opens again for this user, never shows the
// secret, and anything else is refused.
#include <gtest/gtest.h>

#include "platform/protect.hpp"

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
      EXPECT_FALSE(refused.error().empty());
    }
  }
  // What the system sealed and no longer opens is known for a lost secret; other bytes (a token
  // an older writer kept in the clear) are not.
  for (const std::string& lost : {changed_data, changed_signature, cut})
    EXPECT_TRUE(sealed_value_lost(lost, "")) << lost.size();
  for (const std::string& other :
       {std::string("garbage"), std::string(), sealed.substr(0, 20), std::string(64, 'a')})
    EXPECT_FALSE(sealed_value_lost(other, "")) << other.size();
}

}  // namespace
}  // namespace korvalen::platform
