// GLibLogCapture: what reaches GLib's structured log in the domain
// "harmonova" while it lives, as the writer function (g_log_set_writer_func)
// saw it: each record's message with its level. Every record also goes on
// to GLib's default writer, so G_MESSAGES_DEBUG=harmonova shows the lines in
// a test's output too.
//
//   testing::GLibLogCapture log;
//   ... make an item over a missing file ...
//   EXPECT_TRUE(log.contains("Resource not found"));
//
// GLib takes one writer per process: the first capture installs a writer
// for good, which records into the capture alive at the time (one at a
// time). Records may come from any thread; read them on the test's thread.
#pragma once

#include <glib.h>

#include "testing/recorded_lines.h"

namespace harmonova::testing {

class GLibLogCapture : public RecordedLines<GLogLevelFlags> {
 public:
  GLibLogCapture();
  ~GLibLogCapture();
  GLibLogCapture(const GLibLogCapture&) = delete;
  GLibLogCapture& operator=(const GLibLogCapture&) = delete;

 private:
  static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer);
};

}  // namespace harmonova::testing
