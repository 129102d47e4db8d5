// The desktop client's executable.
#include <string>

#include "app/run.hpp"
#include "client_state/build_settings.hpp"

int main() {
  korvalen::app::run(std::string(korvalen::settings::kSiteUrl));
}
