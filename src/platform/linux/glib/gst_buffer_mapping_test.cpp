#include "platform/linux/glib/gst_buffer_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/gstreamer/gstreamer_init.h"

namespace harmonova {
namespace {

using BufferPtr = GOwned<GstBuffer, gst_buffer_unref>;

// A write map of memory that is still mapped for reading cannot lock it:
// GStreamer then maps a copy and puts the copy in the buffer. So the buffer
// keeping its memory shows that the read mapping before was taken back.
TEST(GstBufferMapping, UnmapsWhenItGoes) {
  ensureGStreamer();
  const BufferPtr buffer(gst_buffer_new_allocate(nullptr, 8, nullptr));
  GstMemory* original = gst_buffer_peek_memory(buffer.get(), 0);
  {
    const GstBufferMapping reading(buffer.get(), GST_MAP_READ);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading.size(), 8u);
    const GstBufferMapping writing(buffer.get(), GST_MAP_WRITE);
    ASSERT_TRUE(writing);
    EXPECT_NE(gst_buffer_peek_memory(buffer.get(), 0), original);
  }
  original = gst_buffer_peek_memory(buffer.get(), 0);
  { const GstBufferMapping reading(buffer.get(), GST_MAP_READ); }
  {
    const GstBufferMapping writing(buffer.get(), GST_MAP_WRITE);
    ASSERT_TRUE(writing);
    std::memcpy(writing.data(), "harmonov", 8);
  }
  EXPECT_EQ(gst_buffer_peek_memory(buffer.get(), 0), original);
  const GstBufferMapping reading(buffer.get(), GST_MAP_READ);
  EXPECT_EQ(std::memcmp(reading.data(), "harmonov", 8), 0);
}

}  // namespace
}  // namespace harmonova
