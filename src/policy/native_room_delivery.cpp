/*
 * Decides whether a page event may run now: page conditions veto first, and no event name
 * overrides them.
 */
#include "policy/native_room_delivery.h"

namespace harmonova::NativeRoomDelivery {

bool mayEvaluate(std::string_view event, bool applicationActive, bool pageReady, bool trustedParent, bool offline) {
  if (!pageReady || !trustedParent || offline) return false;
  return applicationActive || event == "room-command" || event == "room-command-result";
}

}  // namespace harmonova::NativeRoomDelivery
