/*
 * Manages the delay line's slot memory, from allocation to the empty state.
 */
#include "DSP/delay_line.h"

#include <new>

namespace harmonova::dsp {

bool DelayLine::allocate(std::uint32_t length) noexcept {
  release();
  slots_ = new (std::nothrow) Slot[length]();
  if (!slots_) return false;
  length_ = length;
  // Zeroed slots carry stamp 0, so under generation 1 all read as empty.
  generation_ = 1;
  return true;
}

void DelayLine::release() noexcept {
  delete[] slots_;
  slots_ = nullptr;
  generation_ = 0;
  length_ = 0;
  position_ = 0;
}

}  // namespace harmonova::dsp
