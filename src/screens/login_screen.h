// LoginScreen: what the login sheet shows of one device-code attempt, as plain
// values: the status line, the code row once the service has issued a code,
// and the browser button once there is a confirmation page.
//
// Pure functions of the login's published fields; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harmonova {

namespace LoginScreenTexts {
inline constexpr std::string_view title = "Вход через Quorvant";
inline constexpr std::string_view cancel = "Отмена";
inline constexpr std::string_view openBrowser = "Подтвердить в браузере";
inline constexpr std::string_view footnote =
    "Проверь код на странице подключения. Пароль Quorvant остаётся в браузере.";
inline constexpr std::string_view codeLabelPrefix = "Код подключения: ";
}  // namespace LoginScreenTexts

struct LoginScreenInput {
  std::string status;
  std::string code;
  bool hasVerificationURL = false;
};

struct LoginScreenState {
  // Shown unchanged, whatever it holds.
  std::string status;
  // The code row, absent while the code is empty.
  std::optional<std::string> code;
  // The code row's accessible label; "" without a code row.
  std::string codeAccessibleLabel;
  bool browserButton = false;
  friend bool operator==(const LoginScreenState&, const LoginScreenState&) = default;
};

[[nodiscard]] LoginScreenState loginScreenState(const LoginScreenInput& input);

}  // namespace harmonova
