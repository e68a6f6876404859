// ensureGStreamer(): GStreamer initialised once per process, with our own
// elements registered. Every Linux playback class calls it before it touches
// GStreamer. Any thread; throws std::runtime_error when GStreamer cannot start.
#pragma once

namespace harmonova {

void ensureGStreamer();

}  // namespace harmonova
