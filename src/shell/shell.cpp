// The parts of the shell that need no window toolkit: paths, the link opener, the managed state
// and the routing of the page's calls to the command handler.
#include "shell/shell.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/bridge.hpp"

namespace korvalen::shell {

Builder::Builder() : paths_(&platform::default_system()) {}

Builder& Builder::link_opener(platform::System& system) {
  link_opener_ = &system;
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
  auto roaming = paths_->roaming_app_data_dir();
  if (!roaming || roaming->empty()) return std::unexpected(std::string("unknown path"));
  return *roaming / context_.identity.identifier;
}

std::expected<void, std::string> App::open_url(const std::string& url) {
  if (link_opener_ == nullptr) return std::unexpected(std::string("no link opener is registered"));
  return link_opener_->open_url(url);
}

void App::deliver(std::string_view message, Reply::Sink sink) {
  deliver_call(message, Reply(std::move(sink)), [this](Invoke& call) {
    if (context_.trace_commands) {
      auto since = std::chrono::steady_clock::now() - context_.started;
      std::fprintf(stderr, "korvalen: command %s at %lld ms\n", call.command.c_str(),
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
    }
    return handler_ && handler_(*this, call);
  });
}

void App::present() {
  if (present_) present_();
}

void App::exit_cleanup() {
  std::fflush(nullptr);
}

void Builder::fail(const std::string& text) {
  if (!tell_user_) fail_fast(text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  tell_user_();
  std::_Exit(1);
}

void fail_fast(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace korvalen::shell
