/*
 * Maps the program's log levels to GLib's and writes each line as a structured message.
 */
#include "platform/linux/glib_log.h"

#include <glib.h>

namespace harmonova {

void writeGLibLog(LogLevel level, std::string_view line) noexcept {
  GLogLevelFlags flags = G_LOG_LEVEL_INFO;
  switch (level) {
    case LogLevel::debug:
      flags = G_LOG_LEVEL_DEBUG;
      break;
    case LogLevel::info:
      flags = G_LOG_LEVEL_INFO;
      break;
    case LogLevel::warning:
      flags = G_LOG_LEVEL_WARNING;
      break;
  }
  // The precision bounds the read, since a string_view need not end in a null byte.
  g_log_structured(kLogDomain, flags, "MESSAGE", "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace harmonova
