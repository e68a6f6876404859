// RecordingLog: the log port's fake (platform/log.h). While it lives it is
// the installed writer and keeps every line; at its end no writer is left.
//
//   testing::RecordingLog log;
//   LocalAudioFiles::readIndex(index);
//   EXPECT_TRUE(log.contains("kept as index.json.unreadable-"));
//
// One at a time (the port holds one plain function). Lines may come from
// any thread; read them on the test's thread.
#pragma once

#include <string_view>

#include "platform/log.h"
#include "testing/recorded_lines.h"

namespace harmonova::testing {

class RecordingLog : public RecordedLines<LogLevel> {
 public:
  RecordingLog();
  ~RecordingLog();
  RecordingLog(const RecordingLog&) = delete;
  RecordingLog& operator=(const RecordingLog&) = delete;

 private:
  static void write(LogLevel level, std::string_view text) noexcept;
};

}  // namespace harmonova::testing
