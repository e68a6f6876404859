/*
 * Turns one login attempt into sheet state, setting the code row and its accessible label together
 * so that neither appears without the other.
 */
#include "screens/login_screen.h"

namespace harmonova {

LoginScreenState loginScreenState(const LoginScreenInput& input) {
  LoginScreenState state;
  state.status = input.status;
  if (!input.code.empty()) {
    state.code = input.code;
    state.codeAccessibleLabel = std::string(LoginScreenTexts::codeLabelPrefix) + input.code;
  }
  state.browserButton = input.hasVerificationURL;
  return state;
}

}  // namespace harmonova
