// PageEvent: how native code tells the page something: a DOM CustomEvent named
// "harmonova:" + the event name, dispatched on the page's window, whose detail
// is the JSON form of the detail object.
//
//   script("playback", {{"state", "paused"}})
//     == "window.dispatchEvent(new CustomEvent('harmonova:playback',{detail:{\"state\":\"paused\"}}));"
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace harmonova::PageEvent {

// script()
//
// The script that dispatches the event, with the detail as compact JSON (keys
// in the order written). Nothing when the detail has no JSON text: a number
// that is not finite, or a text or key that is not valid UTF-8. `name` goes in
// unchanged: it is always one of the system's fixed event names.
[[nodiscard]] std::optional<std::string> script(std::string_view name, const Json& detail);

}  // namespace harmonova::PageEvent
