// Turning the save writer's failures into the mission commands' answer.
#include "dispatcher/mission.hpp"

namespace korvalen::dispatcher {

DispatchError to_dispatch_error(const SaveError& error) {
  if (std::holds_alternative<NoSave>(error))
    return {"no_save", "Aucune sauvegarde trouvée pour ce jeu."};
  if (std::holds_alternative<NotText>(error))
    return {"not_text", "La sauvegarde n'est pas au format texte."};
  return {"unusable", std::get<Unusable>(error).message};
}

}  // namespace korvalen::dispatcher
