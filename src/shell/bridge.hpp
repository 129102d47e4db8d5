// The command bridge between the page and the program, without any window code: the page posts
// the text {"cmd": NAME, "args": OBJECT}; the program answers once with {"ok": VALUE} or
// {"err": VALUE}, which the page's promise receives. Only named commands cross it: the page can
// reach nothing else of the shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "shell/reply.hpp"

namespace korvalen::shell {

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
