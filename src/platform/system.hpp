// The operating-system services that tests replace: environment, registry, the user's folders,
// the link opener, the update installer and the process's own end and restart. Production code
// receives a System& and never calls the OS for these directly, so every test can run against a
// FakeSystem.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvalen::platform {

class System {
 public:
  virtual ~System() = default;

  // The value of an environment variable, none when it is not set.
  virtual std::optional<std::string> env(const std::string& name) const = 0;

  // A string value of the current user's registry hive (read only); none when the key or value
  // does not exist. `key` uses backslashes, as in Software\Valve\Steam.
  virtual std::optional<std::string> registry_string(const std::string& key,
                                                     const std::string& value) const = 0;

  // `text` with each %NAME% replaced by the value of the environment variable NAME, as the system
  // expands a registry string of the expandable kind: a variable that is not set stays as
  // written, percent signs included. None when the system refuses the expansion.
  virtual std::optional<std::string> expand_environment(const std::string& text) const = 0;

  // The user's profile folder (USERPROFILE on Windows, HOME elsewhere), none when unknown.
  virtual std::optional<std::filesystem::path> user_profile_dir() const = 0;

  // The per-user roaming application data folder.
  virtual std::expected<std::filesystem::path, std::string> roaming_app_data_dir() const = 0;

  // Opens an address in the default browser; the error is the system's own text.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

  // The system's own program folder (System32 on Windows), where the programs that come with the
  // system live; a program of the system is started from there, never found by its bare name
  // in whatever folders the search would look at first. The error is the system's text.
  virtual std::expected<std::filesystem::path, std::string> system_folder() const = 0;

  // Whether this system can start update installers at all; where it cannot, an update would
  // be downloaded for nothing.
  virtual bool can_launch_installers() const = 0;

  // Starts an update installer with its arguments; the error is the system's text. The caller
  // ends the process once the installer runs, so that it can replace the program's files.
  virtual std::expected<void, std::string> launch_installer(
      const std::filesystem::path& program, const std::vector<std::string>& args) = 0;

  // Ends this process at once with the exit code, running no destructors: background threads
  // may still be using them. Only a test's system returns.
  virtual void end_process(int code) = 0;

  // Starts this program again with its own arguments, then ends this process. Returns only when
  // the new process could not be started, with the system's text.
  virtual std::expected<void, std::string> restart_client() = 0;
};

// The real services of this operating system. One object serves every thread of the client at
// once: it keeps no state of its own between calls (the environment it reads is set before the
// threads start).
System& default_system();

// Wall and monotonic time and sleeping; tests give a manual clock that jumps instead of waiting.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point utc_now() = 0;
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// Shared by every thread, like default_system(): it only asks the system for the time.
Clock& default_clock();

}  // namespace korvalen::platform
