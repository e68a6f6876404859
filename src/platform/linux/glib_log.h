// writeGLibLog(): a line of the program's log (platform/log.h) as one record
// of GLib's structured log (g_log_structured) in the domain "harmonova".
// Debug and info lines are shown only when G_MESSAGES_DEBUG names the domain
// (or "all"); a warning always. The program installs it as the log writer;
// the Linux implementations call it directly. Any thread.
#pragma once

#include <string_view>

#include "platform/log.h"

namespace harmonova {

inline constexpr const char* kLogDomain = "harmonova";

void writeGLibLog(LogLevel level, std::string_view line) noexcept;

}  // namespace harmonova
