#include "discord/frames.hpp"

#include <gtest/gtest.h>

namespace korvalen::discord {
namespace {

TEST(Frames, HeaderIsOpcodeThenLengthLittleEndian) {
  std::string frame = encode_frame(Opcode::Close, "{}");
  EXPECT_EQ(frame, std::string("\x02\x00\x00\x00\x02\x00\x00\x00{}", 10));
  std::string big(0x10203, 'x');
  auto header = decode_header(encode_frame(Opcode::Frame, big));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->opcode, 1u);
  EXPECT_EQ(header->length, 0x10203u);
  EXPECT_FALSE(decode_header("short"));
}

TEST(Frames, PayloadsAreCompactWithKeysInAscendingOrder) {
  EXPECT_EQ(handshake_payload("1349583730204868660"),
            R"({"client_id":"1349583730204868660","v":1})");
  EXPECT_EQ(application_id().size(), 19u);

  PresenceContent content{"Livre : \"Pommes\"", "Lyon → Paris", "job-1", Game::Ats};
  EXPECT_EQ(
      set_activity_payload(content, 1772733849, "https://varozur.example", 4242, "n-1"),
      R"({"args":{"activity":{"assets":{"large_image":"logo","large_text":"Korvalen Varozur",)"
      R"("small_image":"ats","small_text":"American Truck Simulator"},)"
      R"("buttons":[{"label":"Voir Korvalen Varozur","url":"https://varozur.example"}],)"
      R"("details":"Livre : \"Pommes\"","state":"Lyon → Paris","timestamps":{"start":1772733849}},)"
      R"("pid":4242},"cmd":"SET_ACTIVITY","nonce":"n-1"})");
  content.game = Game::Ets2;
  EXPECT_NE(set_activity_payload(content, 1, "u", 1, "n")
                .find(R"("small_image":"ets2","small_text":"Euro Truck Simulator 2")"),
            std::string::npos);
  EXPECT_EQ(clear_activity_payload(4242, "n-2"),
            R"({"args":{"activity":null,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"n-2"})");
  EXPECT_EQ(close_payload(), "{}");
}

}  // namespace
}  // namespace korvalen::discord
