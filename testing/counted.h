// Counted: a value type that counts its live instances and copies, so tests can
// prove a result is built, moved and destroyed as expected. Test thread only.
#pragma once

namespace harmonova::testing {

struct Counted {
  static inline int live = 0;
  static inline int copies = 0;

  explicit Counted(int v = 0) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; ++copies; }
  Counted(Counted&& other) noexcept : value(other.value) { ++live; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() { --live; }

  static void reset() { live = 0; copies = 0; }

  int value;
};

}  // namespace harmonova::testing
