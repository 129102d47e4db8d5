// The command bridge between the page and the program, without any window code: the page posts
// the text {"cmd": NAME, "args": OBJECT}; the program answers once with {"ok": VALUE} or
// {"err": VALUE}, which the page's promise receives. Only named commands cross it: the page can
// reach nothing else of the shell.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace korvalen::shell {

// A command's answer as JSON texts: the success value ("null" when there is nothing), or the
// error value (usually a JSON string, an object for commands that give one).
using Answer = std::expected<std::string, std::string>;

// The success answer null, and an error answer made of a message string.
Answer null_answer();
Answer error_answer(std::string_view message);

// The text that goes back to the page for an answer.
std::string reply_envelope(const Answer& answer);

// Answers one call of the page exactly once, from any thread; copies share the call. A call
// whose every copy is dropped unanswered is answered with an error, so no promise hangs.
class Reply {
 public:
  using Sink = std::function<void(std::string envelope)>;
  explicit Reply(Sink sink);
  void operator()(const Answer& answer) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// One call of the page: the command's name as sent, its argument object, and its answer.
struct Invoke {
  std::string command;
  json::Value args;  // always an object (an absent or null `args` is an empty object)
  Reply reply;
};

// Takes a call when its name is a command (and then answers it, now or later); false leaves the
// call to the bridge, which answers that the command does not exist.
using Taker = std::function<bool(Invoke& call)>;

// Reads one message of the page and hands it to `take`; a message that is not a well-formed call
// and a call that nobody takes are answered with an error here.
void deliver_call(std::string_view message, Reply reply, const Taker& take);

}  // namespace korvalen::shell
