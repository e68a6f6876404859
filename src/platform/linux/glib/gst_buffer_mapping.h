// GstBufferMapping: a buffer's memory mapped (gst_buffer_map) for as long
// as the handle lives, and unmapped when it goes.
//
//   const GstBufferMapping in(inbuf, GST_MAP_READ);
//   if (!in) return GST_FLOW_ERROR;
//   consume(in.data(), in.size());
//
// Neither moves nor copies. It allocates nothing and takes no lock of its
// own, so a streaming thread may use it; the thread that mapped it unmaps it.
#pragma once

#include <gst/gst.h>

namespace harmonova {

class GstBufferMapping {
 public:
  GstBufferMapping(GstBuffer* buffer, GstMapFlags flags) noexcept
      : buffer_(buffer), mapped_(gst_buffer_map(buffer, &info_, flags) != FALSE) {}
  ~GstBufferMapping() {
    if (mapped_) gst_buffer_unmap(buffer_, &info_);
  }
  GstBufferMapping(const GstBufferMapping&) = delete;
  GstBufferMapping& operator=(const GstBufferMapping&) = delete;

  // Whether the map succeeded; data() and size() are valid only then.
  explicit operator bool() const noexcept { return mapped_; }
  [[nodiscard]] guint8* data() const noexcept { return info_.data; }
  [[nodiscard]] gsize size() const noexcept { return info_.size; }

 private:
  GstBuffer* buffer_;
  GstMapInfo info_ = GST_MAP_INFO_INIT;
  bool mapped_;
};

}  // namespace harmonova
