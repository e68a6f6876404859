// LoginExchange: every HTTP exchange of the account login, and the session
// check built on it. One request to one of three fixed paths of the service,
// each on a fresh ephemeral session (no cookies kept, no cache, no redirect
// followed), bounded at 12 seconds; a reply counts only as status 200 with a
// JSON object of at most 131072 bytes, and every other outcome becomes a fixed
// Russian text for the login sheet.
//
//   LoginExchange::Reply start =
//       co_await LoginExchange::request(sessions, "/api/desktop/start", Json::object(), {}, {});
//   co_await LoginExchange::verify(sessions, token, accountID, /*cookie=*/true);
//
// Tokens go only into the request's headers, to the service origin over https,
// and never into an error text. Both start when awaited; cancellation points:
// the exchange itself (the transfer is cancelled and CancellationError thrown).
// Main loop only, inside a Task. `sessions` must outlive the call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/http_session.h"
#include "runtime/task.h"

namespace harmonova::LoginExchange {

inline constexpr std::size_t kMaximumReplyBytes = 131072;

// The reply's JSON object, and the response it came with (status, headers;
// the caller reads "Date").
struct Reply {
  Json object;
  HttpResponse response;
};

// request()
//
// Sends one request to `path`, which must be exactly "/api/desktop/start",
// "/api/desktop/poll" or "/api/session" (anything else throws UserError
// "Неверный адрес входа." before anything is sent). With a `body` it is a POST
// of that JSON, else a GET. `authorization` goes as "Authorization: Bearer
// <token>", `cookie` as "Cookie: __Host-hn_session=<token>".
// Throws UserError with the texts of the status, the MIME type and the size;
// a body that is not JSON throws JsonDecodingError; transport failures
// (HttpError) and the 12-second bound (TimeoutError) are passed on unchanged.
[[nodiscard]] Task<Reply> request(HttpSessionFactory& sessions, std::string path,
                                  std::optional<Json> body, std::optional<std::string> authorization,
                                  std::optional<std::string> cookie);

// verify()
//
// Asks "/api/session" whether `token` is a session of the account
// `expectedID` (an id as MediaPolicy::accountID() gives it): sent as the
// bearer credential, or with `cookie` true as the session cookie. Returns only
// when the reply says authenticated, names that account, a user name of 1 to
// 300 characters and a well-formed "csrf" token; otherwise throws UserError
// "Не удалось подтвердить аккаунт. Войди заново.". The errors of request()
// pass unchanged. Nothing of the reply is kept.
[[nodiscard]] Task<void> verify(HttpSessionFactory& sessions, std::string token, std::string expectedID,
                                bool cookie);

}  // namespace harmonova::LoginExchange
