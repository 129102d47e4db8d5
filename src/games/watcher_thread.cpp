// The watcher's thread over the libraries compiled into the client.
#include <chrono>

#include "games/watcher.hpp"

namespace korvalen::games {

void plugin_watcher_thread(std::shared_ptr<ClientState> state, Services services) {
  for (;;) {
    plugin_watcher_pass(*state, services);
    services.clock->sleep(std::chrono::seconds(30));
  }
}

}  // namespace korvalen::games
