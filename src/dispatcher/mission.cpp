#include "dispatcher/mission.hpp"

namespace korvalen::dispatcher {

std::string normalise_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

DispatchError to_dispatch_error(const SaveError& error) {
  if (std::holds_alternative<NoSave>(error))
    return {"no_save", "Aucune sauvegarde trouvée pour ce jeu."};
  if (std::holds_alternative<NotText>(error))
    return {"not_text", "La sauvegarde n'est pas au format texte."};
  return {"unusable", std::get<Unusable>(error).message};
}

}  // namespace korvalen::dispatcher
