// The host's real services: environment, Steam's own registry file, folders, the link opener.
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/environment_text.hpp"
#include "platform/error_text.hpp"
#include "platform/files.hpp"
#include "platform/own_environment.hpp"
#include "platform/posix/registry_vdf.hpp"
#include "platform/system.hpp"

namespace korvalen::platform {
namespace {

class PosixSystem final : public System {
 public:
  std::optional<std::string> env(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::optional<std::string> registry_string(const std::string& key,
                                             const std::string& value) const override {
    auto home = user_profile_dir();
    if (!home) return std::nullopt;
    // Steam's registry is some hundreds of kilobytes; one past the bound holds no key.
    auto text = read_file(*home / ".steam" / "registry.vdf", std::uint64_t{64} << 20);
    if (!text) return std::nullopt;
    return registry_vdf_value(*text, key, value);
  }

  std::optional<std::string> expand_environment(const std::string& text) const override {
    return expand_percent_variables(text, [this](const std::string& name) { return env(name); });
  }

  std::optional<std::filesystem::path> user_profile_dir() const override {
    auto home = env("HOME");
    if (!home || home->empty()) return std::nullopt;
    return std::filesystem::path(*home);
  }

  std::expected<std::filesystem::path, std::string> roaming_app_data_dir() const override {
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
      return std::filesystem::path(*xdg);
    if (auto home = user_profile_dir()) return *home / ".local" / "share";
    return std::unexpected(std::string("unknown path"));
  }

  std::expected<void, std::string> open_url(const std::string& url) override {
    // Spawned and left to run: the browser may live for hours. A reaper thread collects it.
    pid_t pid = 0;
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    // The browser gets the user's environment, not the settings made for the client's web view.
    auto entries = environment_for_user_programs();
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int rc =
        posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), envp.data());
    if (rc != 0) return std::unexpected(errno_text(rc));
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
  }

  // No program of the client's is started from a system folder here.
  std::expected<std::filesystem::path, std::string> system_folder() const override {
    return std::unexpected(std::string("no system program folder on this system"));
  }

  bool can_launch_installers() const override { return false; }

  std::expected<void, std::string> launch_installer(const std::filesystem::path&,
                                                    const std::vector<std::string>&) override {
    return std::unexpected(std::string("installing updates is only supported on Windows"));
  }

  void end_process(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }

  // Only an installed update restarts the client, and updates install on Windows alone.
  std::expected<void, std::string> restart_client() override {
    return std::unexpected(std::string("restarting the client is only supported on Windows"));
  }
};

}  // namespace

System& default_system() {
  static PosixSystem system;
  return system;
}

}  // namespace korvalen::platform
