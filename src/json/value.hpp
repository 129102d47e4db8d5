// The JSON value that strict reading gives, declared without nlohmann's whole header: a header
// that only passes values along needs no more, and most of the files that include such a header
// never touch one. Reading and looking into a value take json/reader.hpp.
#pragma once

#include <map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvalen::json {

// An object's members as nlohmann keeps them, plus the keys that the text gave more than once
// (each named once, in the order their repeat was met). Objects built in code have none.
template <typename Key, typename T, typename... Rest>
struct ObjectWithRepeats : std::map<Key, T, Rest...> {
  using std::map<Key, T, Rest...>::map;
  std::vector<Key> repeated;
};

using Value = nlohmann::basic_json<ObjectWithRepeats>;

}  // namespace korvalen::json
