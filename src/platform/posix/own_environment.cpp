// The libraries' settings on POSIX: set in the process environment unless the user already set
// them, and the names remembered so the programs started for the user get the environment without
// them.
#include "platform/own_environment.hpp"

#include <cstdlib>
#include <mutex>
#include <string_view>

extern char** environ;

namespace korvalen::platform {
namespace {

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& names_set() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_for_own_libraries(const char* name, const char* value) {
  std::scoped_lock guard(lock());
  if (std::getenv(name) != nullptr) return;
  if (setenv(name, value, 0) == 0) names_set().emplace_back(name);
}

std::vector<std::string> environment_for_user_programs() {
  std::scoped_lock guard(lock());
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    bool ours = false;
    for (const auto& name : names_set())
      ours =
          ours || (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=');
    if (!ours) entries.emplace_back(text);
  }
  return entries;
}

}  // namespace korvalen::platform
