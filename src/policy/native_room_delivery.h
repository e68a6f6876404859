#pragma once
// NativeRoomDelivery: whether a page event may be evaluated in the page now.
// Room events must reach a ready, trusted page even while the application is
// in the background, so the room owner can answer lock-screen commands; every
// other event waits for the application to be active.
//
// Pure; any thread.

#include <string_view>

namespace harmonova::NativeRoomDelivery {

// mayEvaluate()
//
// True when the page is ready, its parent page is trusted, the shell is not
// offline, and either the application is active or `event` is
// "room-command" or "room-command-result".
[[nodiscard]] bool mayEvaluate(std::string_view event, bool applicationActive, bool pageReady, bool trustedParent,
                               bool offline);

}  // namespace harmonova::NativeRoomDelivery
