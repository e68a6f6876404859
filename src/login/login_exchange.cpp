/*
 * Sends one request on a session made for it and judges what comes back in a fixed order: status,
 * MIME type, announced length, size, then JSON. request() runs judgeHead() on whichever head it
 * gets, from a whole response or from a failed transfer, and only then lets parsedObject() read
 * the body. verify() builds on request() and checks the fields of the session reply; it ends
 * either by returning nothing or by throwing. The calls share no state beyond the session factory
 * passed in.
 */
#include "login/login_exchange.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "base/user_error.h"
#include "login/session_cookie.h"
#include "policy/media_policy.h"
#include "runtime/timeout.h"
#include "service/no_redirects.h"

namespace harmonova::LoginExchange {
namespace {

using namespace std::chrono_literals;

// One value for the request, the session and withTimeout() around the whole await.
constexpr Duration kTimeout = 12s;
// Far deeper than any real reply, yet it bounds the parser's recursion on a
// hostile one.
constexpr std::size_t kMaximumDepth = 512;
// Counted in graphemes, so an "e" with a combining accent is one character, not two.
constexpr std::size_t kMaximumNameCharacters = 300;

constexpr char kSessionPath[] = "/api/session";

constexpr char kWrongPath[] = "Неверный адрес входа.";
constexpr char kCodeExpired[] = "Код истёк. Начни вход заново.";
constexpr char kTooManyChecks[] = "Слишком много проверок. Подожди минуту и начни вход заново.";
constexpr char kInvalidReply[] = "Сервис входа вернул неверный ответ.";
constexpr char kReplyTooLarge[] = "Сервис входа вернул слишком большой ответ.";
constexpr char kNotConfirmed[] = "Не удалось подтвердить аккаунт. Войди заново.";

// Whole-string comparison: "/api/session/" or "/api/session?x=1" is refused. request() appends the
// path to the origin as it stands, so this check decides which URLs can be asked.
bool knownPath(std::string_view path) {
  return path == "/api/desktop/start" || path == "/api/desktop/poll" || path == kSessionPath;
}

// The status, the MIME type and the announced length, judged before any of
// the body counts.
void judgeHead(const HttpResponse& head) {
  if (head.status == 410) throw UserError(kCodeExpired);
  if (head.status == 429) throw UserError(kTooManyChecks);
  // The session follows no redirect, so a 302 ends here too, with its number in the text.
  if (head.status != 200) {
    throw UserError("Не удалось проверить вход (HTTP " + std::to_string(head.status) + "). Повтори попытку.");
  }
  // 131072 passes and 131073 does not. The limit is cast to the signed type, as the opposite cast
  // would turn a negative length into a huge one.
  if (head.mimeType != "application/json" ||
      head.expectedContentLength > static_cast<std::int64_t>(kMaximumReplyBytes)) {
    throw UserError(kInvalidReply);
  }
}

Json parsedObject(std::string_view body) {
  // Like a strict JSON reader, a bare scalar at the top is no document.
  std::optional<Json> parsed = parseJson(body, kMaximumDepth);
  // Structured means object or array: 42 fails here as a decoding error, while [1] gets past and
  // is refused below with a user text.
  if (!parsed || !parsed->is_structured()) {
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, "", "The login reply is not JSON.");
  }
  if (!parsed->is_object()) throw UserError(kInvalidReply);
  return std::move(*parsed);
}

}  // namespace

Task<Reply> request(HttpSessionFactory& sessions, std::string path, std::optional<Json> body,
                    std::optional<std::string> authorization, std::optional<std::string> cookie) {
  if (!knownPath(path)) throw UserError(kWrongPath);
  HttpRequest request{
      .url = MediaPolicy::origin().text() + path,
      .headers = {{"Accept", "application/json"}},
      .timeout = kTimeout,
      .maximumBodyBytes = kMaximumReplyBytes,
  };
  // Presence decides, not content: an empty JSON object still makes a POST with the body "{}".
  if (body) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = serializeJson(*body);
  }
  if (authorization) request.headers.emplace_back("Authorization", "Bearer " + *authorization);
  if (cookie) request.headers.emplace_back("Cookie", std::string(SessionCookie::kName) + "=" + *cookie);

  // A session of its own, gone with the exchange.
  std::shared_ptr<HttpSession> session =
      sessions.makeSession(ephemeralSessionConfiguration(kTimeout, std::nullopt));
  HttpResponse response;
  try {
    response = co_await withTimeout(kTimeout, performAsync(std::move(session), std::move(request)));
  } catch (const HttpError& error) {
    // The whole body is read before the reply is handed over, so a failure
    // while reading it still has the head to be judged by first.
    if (!error.head()) throw;
    // This may throw in place of the transfer error, so a 500 with an oversized body is reported
    // as HTTP 500. Only behind an acceptable head does the size get its own text.
    judgeHead(*error.head());
    if (error.kind() == HttpError::Kind::tooLarge) throw UserError(kReplyTooLarge);
    throw;
  }
  judgeHead(response);
  Json object = parsedObject(response.body);
  // Cleared only after parsing, which reads the body through a view; the reply then carries the
  // object without its source text.
  response.body.clear();
  co_return Reply{std::move(object), std::move(response)};
}

Task<void> verify(HttpSessionFactory& sessions, std::string token, std::string expectedID, bool cookie) {
  std::optional<std::string> authorization;
  std::optional<std::string> sessionCookie;
  (cookie ? sessionCookie : authorization) = std::move(token);
  // Just one of the two optionals was filled above, so a single credential header goes out.
  const Reply reply = co_await request(sessions, kSessionPath, std::nullopt, std::move(authorization),
                                       std::move(sessionCookie));
  const Json& object = reply.object;
  const Json* user = field(object, "user");
  // Comparing with true also refuses a missing field and values such as "true" or 1, not only
  // false.
  if (jsonBool(field(object, "authenticated")) != true || !user || !user->is_object()) {
    throw UserError(kNotConfirmed);
  }
  if (MediaPolicy::accountID(field(*user, "id")) != expectedID) throw UserError(kNotConfirmed);
  const std::string* name = jsonText(field(*user, "name"));
  if (!name || name->empty() || graphemeCount(*name) > kMaximumNameCharacters) throw UserError(kNotConfirmed);
  const std::string* csrf = jsonText(field(object, "csrf"));
  if (!csrf || !MediaPolicy::secret(*csrf)) throw UserError(kNotConfirmed);
}

}  // namespace harmonova::LoginExchange
