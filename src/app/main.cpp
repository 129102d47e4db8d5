// The desktop client's executable.
#include "app/run.hpp"

int main() {
  korvalen::app::run();
}
