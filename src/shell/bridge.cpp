// Reading the page's calls and writing the answers that go back to it.
#include "shell/bridge.hpp"

#include <atomic>

#include <fmt/format.h>

#include "json/writer.hpp"

namespace korvalen::shell {

Answer null_answer() {
  return std::string("null");
}

Answer error_answer(std::string_view message) {
  std::string text;
  json::write_string(text, message);
  return std::unexpected(std::move(text));
}

std::string reply_envelope(const Answer& answer) {
  return answer ? fmt::format("{{\"ok\":{}}}", *answer)
                : fmt::format("{{\"err\":{}}}", answer.error());
}

struct Reply::Shared {
  Sink sink;
  std::atomic<bool> answered{false};
  ~Shared() {
    if (!answered.exchange(true))
      sink(reply_envelope(error_answer("command ended without an answer")));
  }
};

Reply::Reply(Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
}

void Reply::operator()(const Answer& answer) const {
  if (shared_->answered.exchange(true)) return;
  shared_->sink(reply_envelope(answer));
}

void deliver_call(std::string_view message, Reply reply, const Taker& take) {
  auto parsed = json::parse_strict(message);
  if (!parsed) return reply(error_answer(fmt::format("invalid command call: {}", parsed.error())));
  if (!parsed->is_object()) return reply(error_answer("invalid command call: expected an object"));
  auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string())
    return reply(error_answer("invalid command call: `cmd` must be a string"));
  json::Value args = json::Value::object();
  if (auto found = parsed->find("args"); found != parsed->end() && !found->is_null()) {
    if (!found->is_object())
      return reply(error_answer("invalid command call: `args` must be an object"));
    args = std::move(*found);
  }
  Invoke call{cmd->get<std::string>(), std::move(args), reply};
  if (!take(call)) reply(error_answer(fmt::format("command {} not found", call.command)));
}

}  // namespace korvalen::shell
