// Reading how a task ended, for tests.
#pragma once

#include <exception>

#include "runtime/cancellation.h"

namespace harmonova::testing {

// True when `error` holds a CancellationError.
inline bool isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CancellationError&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace harmonova::testing
