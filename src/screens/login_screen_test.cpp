#include "screens/login_screen.h"

#include <gtest/gtest.h>

namespace harmonova {
namespace {

TEST(LoginScreen, RowsFollowTheAttempt) {
  struct Case {
    const char* status;
    const char* code;
    bool hasVerificationURL;
    // Expected: the code row's label (none without a code row) and the button.
    std::optional<std::string> codeLabel;
    bool browserButton;
  };
  const Case kCases[] = {
      // The start of an attempt: status only.
      {"Создаём код подключения…", "", false, std::nullopt, false},
      // Code and confirmation page arrive together.
      {"Подтверди вход", "ABCD-EFGH", true, "Код подключения: ABCD-EFGH", true},
      // A failed attempt keeps the status the controller left, shown unchanged.
      {"Код истёк.\nНачни вход заново.", "ABCD-EFGH", false, "Код подключения: ABCD-EFGH", false},
      {"", "", true, std::nullopt, true},
  };
  for (const Case& c : kCases) {
    LoginScreenInput in;
    in.status = c.status;
    in.code = c.code;
    in.hasVerificationURL = c.hasVerificationURL;
    const LoginScreenState s = loginScreenState(in);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.code, c.codeLabel ? std::optional<std::string>(c.code) : std::nullopt) << c.status;
    EXPECT_EQ(s.codeAccessibleLabel, c.codeLabel.value_or("")) << c.status;
    EXPECT_EQ(s.browserButton, c.browserButton) << c.status;
  }
}

}  // namespace
}  // namespace harmonova
