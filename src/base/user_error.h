#pragma once
// UserError: the one error whose text is meant for the user. Whoever reports
// an error shows or sends a UserError's message unchanged (never trimmed or
// translated) and a fixed fallback text of its own for any other exception.
//
// A plain value; any thread.

#include <exception>
#include <string>
#include <utility>

namespace harmonova {

class UserError : public std::exception {
 public:
  explicit UserError(std::string message) : message_(std::move(message)) {}

  // The message, byte for byte as given.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace harmonova
