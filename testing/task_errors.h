// Reading how a task ended, for tests.
#pragma once

#include <exception>
#include <string>

#include "base/json.h"
#include "base/user_error.h"
#include "platform/http_session.h"
#include "runtime/cancellation.h"
#include "runtime/timeout.h"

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

// How a task ended, as one text to compare: "" when it returned, a UserError's
// message, or a stand-in for an error that has no text of its own
// ("<parser error>", "<timeout>", "<transport>", "<cancelled>", "<other: ...>").
inline std::string failureText(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const UserError& e) {
    return e.message();
  } catch (const JsonDecodingError&) {
    return "<parser error>";
  } catch (const TimeoutError&) {
    return "<timeout>";
  } catch (const HttpError&) {
    return "<transport>";
  } catch (const CancellationError&) {
    return "<cancelled>";
  } catch (const std::exception& e) {
    return std::string("<other: ") + e.what() + ">";
  }
}

}  // namespace harmonova::testing
