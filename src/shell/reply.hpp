// The answers to the page's calls, apart from the calls themselves (shell/bridge.hpp), whose
// argument objects need the whole JSON library: a header that only answers calls or passes them
// along includes this one.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

// One call of the page, defined in shell/bridge.hpp.
struct Invoke;

}  // namespace korvalen::shell
