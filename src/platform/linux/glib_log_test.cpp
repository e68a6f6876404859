/*
 * Checks the GLib log writer in two steps. The first test calls writeGLibLog() directly for three
 * levels, reads the captured records back, and asks GLib's default writer whether it would drop
 * such a record with and without the domain in G_MESSAGES_DEBUG. The second goes through
 * writeLog() and shows that setLogWriter() alone decides whether a line reaches GLib.
 */
#include "platform/linux/glib_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "testing/linux/glib_log_capture.h"

namespace harmonova {
namespace {

// Each level is one record of the domain; only a warning shows without
// G_MESSAGES_DEBUG, and naming the domain there shows the rest.
TEST(GLibLog, EachLineIsOneRecordOfTheDomainQuietUnlessAskedFor) {
  struct Case {
    LogLevel level;
    GLogLevelFlags flags;
    bool shownByDefault;
  };
  const Case cases[] = {
      {LogLevel::debug, G_LOG_LEVEL_DEBUG, false},
      {LogLevel::info, G_LOG_LEVEL_INFO, false},
      {LogLevel::warning, G_LOG_LEVEL_WARNING, true},
  };
  testing::GLibLogCapture log;
  for (const Case& c : cases) writeGLibLog(c.level, "line " + std::to_string(static_cast<int>(c.level)));
  const std::vector<testing::GLibLogCapture::Line> records = log.lines();
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Case& c = cases[i];
    // The mask leaves only the level bits, so internal flags GLib may add cannot fail the
    // comparison.
    EXPECT_EQ(records[i].level & G_LOG_LEVEL_MASK, c.flags) << i;
    EXPECT_EQ(records[i].text, "line " + std::to_string(i));
    ::unsetenv("G_MESSAGES_DEBUG");
    EXPECT_EQ(g_log_writer_default_would_drop(c.flags, kLogDomain), !c.shownByDefault) << i;
    ::setenv("G_MESSAGES_DEBUG", kLogDomain, 1);
    EXPECT_FALSE(g_log_writer_default_would_drop(c.flags, kLogDomain)) << i;
  }
  ::unsetenv("G_MESSAGES_DEBUG");
}

TEST(GLibLog, LinesOfTheLogPortReachItOnceInstalled) {
  testing::GLibLogCapture log;
  writeLog(LogLevel::info, "before any writer");
  setLogWriter(&writeGLibLog);
  writeLog(LogLevel::info, "the index was set aside");
  // Without this reset the last line would be captured too, and the count below would be 2.
  setLogWriter(nullptr);
  writeLog(LogLevel::info, "after the writer went");
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_EQ(log.lines()[0].text, "the index was set aside");
}

}  // namespace
}  // namespace harmonova
