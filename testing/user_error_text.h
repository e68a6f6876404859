// Reading what a call refused with, for tests.
#pragma once

#include <string>

#include "base/user_error.h"

namespace harmonova::testing {

// The message of the UserError `call()` throws; "nothing thrown" when it returns.
// Any other error passes through.
std::string userErrorText(const auto& call) {
  try {
    call();
  } catch (const UserError& error) {
    return error.message();
  }
  return "nothing thrown";
}

}  // namespace harmonova::testing
