// postToMainContext(): runs a function on a later turn of the GLib main
// context of the program's main thread, in the order posted.
//
// The WebKit glue posts every callback it owes the program this way, so none is
// delivered inside the call that caused it.
#pragma once

#include <functional>

namespace harmonova {

// Main loop only.
void postToMainContext(std::function<void()> fn);

}  // namespace harmonova
