// The position report and the sender's cycle.
#include "server/position.hpp"

#include "json/writer.hpp"

namespace korvalen::server {

std::string position_json(const PositionReport& position) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("game").string(game_json_text(position.game));
  w.key("x").f64(position.x);
  w.key("z").f64(position.z);
  w.key("heading").f64(position.heading);
  w.key("speedKmh").f32(position.speed_kmh);
  w.end_object();
  return out;
}

bool position_tick(ClientState& state, const Tracker& tracker) {
  std::string token;
  PositionReport position;
  {
    auto data = state.lock();
    if (!data->persisted.account || !data->position) return false;
    token = data->persisted.account->token;
    position = *data->position;
  }
  // Whatever the answer, nothing is retried, shown or changed.
  (void)request(tracker, "POST", "/api/client/position", token, position_json(position),
                BodyUse::Delivery);
  return true;
}

void position_thread(std::shared_ptr<ClientState> state, Services services) {
  Tracker tracker = tracker_of(services);
  for (;;) {
    services.clock->sleep(kPositionEvery);
    position_tick(*state, tracker);
  }
}

}  // namespace korvalen::server
