// EventSink: how a long-lived component (the player, the login, the profile
// share) reports to the page: an event name ("account", "playback", ...) and a
// detail, a JSON object the component built. The shell installs one per
// component; an empty sink means none is installed and nothing is sent.
//
//   if (completed) completed("account", Json{{"state", "ready"}});
//
// Called on the main loop only; the sink reports nothing back.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"

namespace harmonova {

using EventSink = std::function<void(const std::string& name, const Json& detail)>;

}  // namespace harmonova
