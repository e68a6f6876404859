// ensureGStreamer(): GStreamer initialised once per process, with our own
// elements registered. Every Linux playback class calls it before it touches
// GStreamer. Any thread; throws std::runtime_error when GStreamer cannot start.
//
// startGStreamer(): the same start on a thread of its own, for the program's
// entry, so that GStreamer's start (on a fresh profile a scan of every plugin,
// a fifth of a second) runs beside GTK's and the first window's. Whoever needs
// GStreamer still calls ensureGStreamer(), which waits for a start under way.
//
//   int main() {
//     std::jthread gstreamer = startGStreamer();   // joined when main returns
//     ...
//   }
#pragma once

#include <thread>

namespace harmonova {

void ensureGStreamer();

// A failure is kept for the next ensureGStreamer() to throw.
[[nodiscard]] std::jthread startGStreamer();

}  // namespace harmonova
