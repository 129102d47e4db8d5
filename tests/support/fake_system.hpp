// A System whose environment, registry, folders, link opener, installer launcher and process end
// and restart are plain data that tests set and inspect.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/environment_text.hpp"
#include "platform/system.hpp"

namespace korvalen::test_support {

class FakeSystem final : public platform::System {
 public:
  std::map<std::string, std::string> environment;
  std::map<std::pair<std::string, std::string>, std::string> registry;  // (key, value) -> text
  std::optional<std::filesystem::path> profile_dir;
  std::expected<std::filesystem::path, std::string> app_data_dir =
      std::unexpected(std::string("unknown path"));
  std::expected<std::filesystem::path, std::string> system_dir =
      std::unexpected(std::string("no system folder"));
  std::optional<std::string> open_url_error;  // set: open_url fails with this text
  bool launches_installers = true;            // the answer of can_launch_installers
  std::optional<std::string> launch_error = std::string("no installer here");

  std::optional<std::string> restart_error;  // set: restart_client fails with this text
  // Called at each read of an environment variable, on the reading thread, before it is read: a
  // test's way in at a known point of the code under test.
  std::function<void(const std::string& name)> on_env;

  std::vector<int> end_codes() const {
    std::lock_guard lock(mutex_);
    return end_codes_;
  }
  int restarts() const {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  std::vector<std::string> opened_urls() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }

  std::optional<std::string> env(const std::string& name) const override {
    if (on_env) on_env(name);
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> registry_string(const std::string& key,
                                             const std::string& value) const override {
    auto it = registry.find({key, value});
    if (it == registry.end()) return std::nullopt;
    return it->second;
  }
  // By the rule of the real systems, over `environment`.
  std::optional<std::string> expand_environment(const std::string& text) const override {
    return platform::expand_percent_variables(
        text, [this](const std::string& name) { return env(name); });
  }
  std::optional<std::filesystem::path> user_profile_dir() const override { return profile_dir; }
  std::expected<std::filesystem::path, std::string> roaming_app_data_dir() const override {
    return app_data_dir;
  }
  std::expected<void, std::string> open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    if (open_url_error) return std::unexpected(*open_url_error);
    return {};
  }
  std::expected<std::filesystem::path, std::string> system_folder() const override {
    return system_dir;
  }
  bool can_launch_installers() const override { return launches_installers; }
  std::expected<void, std::string> launch_installer(const std::filesystem::path& program,
                                                    const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex_);
    launches_.emplace_back(program, args);
    if (launch_error) return std::unexpected(*launch_error);
    return {};
  }
  // The process goes on: the caller's code after the end runs as when the end fails.
  void end_process(int code) override {
    std::lock_guard lock(mutex_);
    end_codes_.push_back(code);
  }
  std::expected<void, std::string> restart_client() override {
    std::lock_guard lock(mutex_);
    ++restarts_;
    if (restart_error) return std::unexpected(*restart_error);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> end_codes_;
  int restarts_ = 0;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> launches_;
};

}  // namespace korvalen::test_support
