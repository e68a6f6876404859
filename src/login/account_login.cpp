#include "login/account_login.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/user_error.h"
#include "login/http_date.h"
#include "login/login_exchange.h"
#include "login/session_cookie.h"
#include "policy/media_policy.h"
#include "runtime/await_callback.h"
#include "runtime/cancellation.h"
#include "runtime/duration.h"
#include "runtime/sleep.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

constexpr Duration kPollInterval = 2500ms;
constexpr double kLongestCodeSeconds = 600;

constexpr char kCreating[] = "Создаём код подключения…";
constexpr char kConfirmInBrowser[] = "Подтверди этот код в браузере. Затем вернись в Harmonova.";
constexpr char kConnected[] = "Аккаунт подключён";
constexpr char kBadCode[] = "Сервер вернул неверный код. Начни вход заново.";
constexpr char kBadCodeLifetime[] = "Сервер вернул неверный срок кода. Начни вход заново.";
constexpr char kCodeExpired[] = "Код истёк. Закрой окно и начни вход заново.";
constexpr char kNotConfirmed[] = "Сервер не подтвердил аккаунт. Начни вход заново.";
constexpr char kSessionOver[] = "Сессия уже истекла. Войди заново.";
constexpr char kNotSaved[] = "Не удалось сохранить вход. Повтори попытку.";
constexpr char kNotKept[] = "WebKit не сохранил вход. Повтори попытку.";
constexpr char kFallback[] = "Не удалось проверить вход. Проверь сеть и начни заново.";

// Thrown at a checkpoint of an attempt that is no longer current.
struct StaleAttempt {};

bool silent(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CancellationError&) {
    return true;
  } catch (const StaleAttempt&) {
    return true;
  } catch (...) {
  }
  return false;
}

std::string messageOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const UserError& error) {
    return error.message();
  } catch (...) {
  }
  return kFallback;
}

// Whether `c` holds the place of `session` in the store: the same name,
// domain and path.
bool samePlace(const HttpCookie& c, const HttpCookie& session) {
  return c.name == session.name && c.domain == session.domain && c.path == session.path;
}

// The cookie store's operations as awaitables. `store` must live until the
// completion (the attempt and the rollback hold it).
auto allCookies(CookieStore& store) {
  return awaitCallback<std::vector<HttpCookie>>(
      [&store](std::function<void(std::vector<HttpCookie>)> done) { store.allCookies(std::move(done)); });
}

auto storeCookie(CookieStore& store, HttpCookie cookie) {
  return awaitCallback<void>([&store, cookie = std::move(cookie)](std::function<void()> done) {
    store.setCookie(cookie, std::move(done));
  });
}

// True when it was this very cookie, value and all, that went.
auto removeCookie(CookieStore& store, HttpCookie cookie) {
  return awaitCallback<bool>([&store, cookie = std::move(cookie)](std::function<void(bool)> done) {
    store.deleteCookie(cookie, std::move(done));
  });
}

}  // namespace

// Passed once, when an attempt is over; what waits for it runs then.
class AccountLogin::Baton {
 public:
  // Runs `fn` once passed: now, if it already is.
  void whenPassed(std::function<void()> fn) {
    if (passed_) {
      fn();
    } else {
      waiters_.push_back(std::move(fn));
    }
  }

  void pass() {
    passed_ = true;
    for (auto& fn : std::exchange(waiters_, {})) fn();
  }

 private:
  bool passed_ = false;
  std::vector<std::function<void()>> waiters_;
};

// Passes an attempt's baton when it is destroyed, but only after the baton of
// the attempt before it: an attempt cancelled while it waited for the one
// before must not let the next one overtake that one.
class AccountLogin::AttemptEnd {
 public:
  AttemptEnd(std::shared_ptr<Baton> previous, std::shared_ptr<Baton> mine)
      : previous_(std::move(previous)), mine_(std::move(mine)) {}
  AttemptEnd(AttemptEnd&& other) noexcept
      : previous_(std::move(other.previous_)), mine_(std::move(other.mine_)) {}
  AttemptEnd& operator=(AttemptEnd&&) = delete;
  ~AttemptEnd() {
    if (!mine_) return;
    if (previous_) {
      previous_->whenPassed([mine = std::move(mine_)] { mine->pass(); });
    } else {
      mine_->pass();
    }
  }

  [[nodiscard]] const std::shared_ptr<Baton>& previous() const { return previous_; }
  [[nodiscard]] const std::shared_ptr<Baton>& mine() const { return mine_; }

 private:
  std::shared_ptr<Baton> previous_;
  std::shared_ptr<Baton> mine_;
};

AccountLogin::AccountLogin(MainLoop& loop, HttpSessionFactory& sessions, const WallClock& clock, UrlOpener& browser)
    : loop_(loop), sessions_(sessions), clock_(clock), browser_(browser) {}

// `alive_` goes first (it is declared last), then the tasks are cancelled:
// they unwind on later loop turns and find the login gone.
AccountLogin::~AccountLogin() = default;

void AccountLogin::start(std::weak_ptr<CookieStore> cookies) {
  cancel(false);
  cookieStore_ = std::move(cookies);
  const std::int64_t generation = ++generation_;
  publish(presented_, true);
  publish(code_, std::string());
  publish(verificationURL_, std::optional<Url>());
  publish(status_, std::string(kCreating));
  auto mine = std::make_shared<Baton>();
  AttemptEnd end(std::exchange(lastEnd_, mine), mine);
  task_ = spawn(loop_, attempt(generation, std::move(end)));
}

void AccountLogin::cancel(bool notify) {
  ++generation_;
  task_.cancel();
  publish(presented_, false);
  if (notify) send(Json{{"state", "cancelled"}});
}

void AccountLogin::openBrowser() {
  if (verificationURL_) browser_.openURL(verificationURL_->text());
}

// The login attempt. Its checkpoints end it at once when it was cancelled or
// is no longer current; once its cookie may be in the store, every way out
// goes through the rollback first.
Task<void> AccountLogin::attempt(std::int64_t generation, AttemptEnd endParameter) {
  // Taken over at once, so the attempt ends when this body does; the
  // parameter stands in only for a body that never ran.
  AttemptEnd end = std::move(endParameter);
  const WeakHandle alive = alive_.handle();
  auto passed = [](std::shared_ptr<Baton> baton) {
    return awaitCallback<void>(
        [baton = std::move(baton)](std::function<void()> done) { baton->whenPassed(std::move(done)); });
  };
  std::shared_ptr<CookieStore> store;
  std::optional<HttpCookie> stored;
  std::exception_ptr failure;
  try {
    // Never overlap the attempt before: it has been cancelled and ends soon,
    // its rollback included.
    if (end.previous()) co_await passed(end.previous());
    checkCancellation();

    const LoginExchange::Reply started =
        co_await LoginExchange::request(sessions_, "/api/desktop/start", Json::object(), std::nullopt, std::nullopt);
    const std::string* deviceCode = jsonText(field(started.object, "deviceCode"));
    if (!deviceCode || !MediaPolicy::secret(*deviceCode)) throw UserError(kBadCode);
    const std::string* userCode = jsonText(field(started.object, "code"));
    const std::string* verificationText = jsonText(field(started.object, "verificationUrl"));
    if (!userCode || !verificationText) throw UserError(kBadCode);
    std::optional<Url> confirmation = MediaPolicy::verification(*verificationText, *userCode);
    if (!confirmation) throw UserError(kBadCode);
    const double expiresIn = MediaPolicy::time(field(started.object, "expiresIn"));
    if (!(expiresIn > 0 && expiresIn <= kLongestCodeSeconds)) throw UserError(kBadCodeLifetime);
    checkpoint(generation);

    publish(code_, *userCode);
    publish(verificationURL_, std::move(confirmation));
    publish(status_, std::string(kConfirmInBrowser));
    // Monotonic: setting the system clock neither expires the code nor stretches it.
    const Duration deadline = loop_.uptime() + durationFromSeconds(expiresIn);
    const Json pollBody{{"deviceCode", *deviceCode}};

    // Only the deadline ends the polling; a poll whose sleep began before it
    // is still sent and its answer honoured.
    LoginExchange::Reply poll;
    for (;;) {
      if (!(loop_.uptime() < deadline)) throw UserError(kCodeExpired);
      co_await sleep(kPollInterval);
      poll = co_await LoginExchange::request(sessions_, "/api/desktop/poll", pollBody, std::nullopt, std::nullopt);
      checkpoint(generation);
      const std::optional<bool> pending = jsonBool(field(poll.object, "pending"));
      if (pending == true) continue;
      if (pending != false) throw UserError(kNotConfirmed);
      break;
    }

    const std::string* tokenText = jsonText(field(poll.object, "token"));
    if (!tokenText || !MediaPolicy::secret(*tokenText)) throw UserError(kNotConfirmed);
    const std::string token = *tokenText;
    const Json* user = field(poll.object, "user");
    if (!user || !user->is_object()) throw UserError(kNotConfirmed);
    const std::optional<std::string> accountID = MediaPolicy::accountID(field(*user, "id"));
    const std::optional<double> expires = MediaPolicy::number(field(poll.object, "expires"));
    if (!accountID || !expires) throw UserError(kNotConfirmed);

    // The service's clock judges its own expiry; the device's stands in when
    // the reply carries no readable date.
    const double deviceTime = static_cast<double>(clock_.nowMilliseconds()) / 1000.0;
    const std::optional<std::string> date = poll.response.header("Date");
    const double serverTime = date ? httpDateSeconds(*date).value_or(deviceTime) : deviceTime;
    const std::optional<std::int64_t> lifetime = SessionCookie::lifetime(*expires / 1000.0, serverTime);
    if (!lifetime) throw UserError(kSessionOver);

    co_await LoginExchange::verify(sessions_, token, *accountID, false);
    checkpoint(generation);

    HttpCookie cookie = SessionCookie::make(token, *lifetime, clock_.nowMilliseconds());
    store = cookieStore_.lock();
    if (!store) throw UserError(kNotSaved);
    const std::vector<HttpCookie> before = co_await allCookies(*store);
    checkpoint(generation);

    const auto replaced =
        std::find_if(before.begin(), before.end(), [&](const HttpCookie& c) { return samePlace(c, cookie); });
    previousCookie_ = replaced == before.end() ? std::nullopt : std::optional<HttpCookie>(*replaced);
    pendingCookie_ = cookie;
    // From here on the cookie may be in the store, even when the wait for the
    // store is cut short.
    stored = cookie;
    co_await storeCookie(*store, cookie);
    checkpoint(generation);

    const std::vector<HttpCookie> after = co_await allCookies(*store);
    const bool kept = std::any_of(after.begin(), after.end(), [&](const HttpCookie& c) {
      return samePlace(c, cookie) && c.value == token && c.secure && c.httpOnly;
    });
    if (!kept) throw UserError(kNotKept);
    checkpoint(generation);

    co_await LoginExchange::verify(sessions_, token, *accountID, true);
    checkpoint(generation);

    pendingCookie_.reset();
    previousCookie_.reset();
    publish(presented_, false);
    publish(status_, std::string(kConnected));
    send(Json{{"state", "ready"}});
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }

  if (!alive) co_return;  // the login is gone: nothing of it may be touched
  if (stored) {
    // The rollback runs in a task of its own, so it finishes even when this
    // attempt is given up meanwhile; this attempt ends when it has.
    const std::shared_ptr<Baton> mine = end.mine();
    rollbackTask_ = spawn(loop_, rollback(std::move(*stored), std::move(store), std::move(end)));
    if (silent(failure)) co_return;
    co_await passed(mine);
  }
  if (silent(failure) || generation != generation_) co_return;
  const std::string message = messageOf(failure);
  publish(status_, message);
  send(Json{{"state", "error"}, {"error", message}});
}

// Takes the attempt's cookie out of the store again and puts back the one it
// replaced. Never stopped halfway by a later attempt; only the login's end
// cancels it.
Task<void> AccountLogin::rollback(HttpCookie cookie, std::shared_ptr<CookieStore> store, AttemptEnd endParameter) {
  const AttemptEnd end = std::move(endParameter);
  if (!pendingCookie_ || pendingCookie_->value != cookie.value) co_return;
  const std::vector<HttpCookie> cookies = co_await allCookies(*store);
  const bool present = std::any_of(cookies.begin(), cookies.end(), [&](const HttpCookie& c) {
    return samePlace(c, cookie) && c.value == cookie.value;
  });
  if (!present) co_return;
  // The page may have signed in itself since that read: the delete then
  // removes nothing, and the page's session must not give way to the old one.
  if (!co_await removeCookie(*store, cookie)) co_return;
  if (previousCookie_) co_await storeCookie(*store, *previousCookie_);
  if (pendingCookie_ && pendingCookie_->value == cookie.value) {
    pendingCookie_.reset();
    previousCookie_.reset();
  }
}

void AccountLogin::checkpoint(std::int64_t generation) const {
  checkCancellation();
  if (generation != generation_) throw StaleAttempt{};
}

template <class T>
void AccountLogin::publish(T& field, T value) {
  field = std::move(value);
  changed_.notify();
}

void AccountLogin::send(Json detail) {
  if (completed) completed("account", detail);
}

}  // namespace harmonova
