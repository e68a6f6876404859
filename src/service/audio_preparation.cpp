/*
 * Polls the audio service until a recording is prepared, within a budget of 125 seconds. parse
 * turns a status and a body into a Reply or a UserError. awaitReady asks its request argument for
 * a Reply in a loop and waits through pause, so the transport, the clock and the waiting are all
 * supplied by the caller.
 */
#include "service/audio_preparation.h"

#include <algorithm>
#include <exception>

#include "base/json.h"
#include "base/text.h"
#include "base/user_error.h"
#include "policy/media_policy.h"
#include "runtime/cancellation.h"
#include "runtime/sleep.h"

namespace harmonova::AudioPreparation {
namespace {

constexpr std::size_t kMaximumReplyBytes = 16384;
// The reply is one flat object; deeper nesting is never a real reply.
constexpr std::size_t kMaximumReplyDepth = 32;
constexpr std::size_t kMaximumErrorCharacters = 300;
constexpr Duration kBudget = std::chrono::seconds(125);
constexpr Duration kLongestRequest = std::chrono::seconds(10);
constexpr Duration kRetryPause = std::chrono::seconds(1);
constexpr double kShortestWaitMs = 250;
constexpr double kLongestWaitMs = 3000;
constexpr int kFailuresAllowed = 3;

constexpr char kInvalidReply[] = "Аудиосервис вернул неверный ответ. Повтори попытку.";
constexpr char kOtherRecord[] = "Аудиосервис вернул другую запись. Повтори попытку.";
constexpr char kUnavailable[] = "Запись недоступна. Повтори попытку или выбери другой трек.";
constexpr char kInvalidSource[] = "Недопустимый источник аудио.";
constexpr char kTooLong[] = "Подготовка трека заняла слишком много времени. Нажми «Повторить».";
constexpr char kNoConnection[] = "Нет связи с аудиосервисом. Проверь сеть и повтори попытку.";

bool textIs(const Json& object, std::string_view key, std::string_view want) {
  const std::string* text = jsonText(field(object, key));
  return text && *text == want;
}

}  // namespace

Reply parse(std::int64_t status, std::string_view body, std::string_view expected) {
  if (body.size() > kMaximumReplyBytes || !MediaPolicy::audio(expected)) throw UserError(kInvalidReply);
  const auto reply = parseJson(body, kMaximumReplyDepth);
  if (!reply || !reply->is_object()) throw UserError(kInvalidReply);
  // The address must match too: a ready reply for another recording falls through to the last
  // throw.
  if (status == 200 && textIs(*reply, "state", "ready") && textIs(*reply, "audioUrl", expected)) {
    return Reply{true, Duration::zero()};
  }
  if (status == 202 && textIs(*reply, "state", "preparing")) {
    // A hint of 10 ms becomes 250 and one of 60000 becomes 3000; without a number the reply is
    // refused below.
    if (const auto ms = MediaPolicy::number(field(*reply, "retryAfterMs"))) {
      return Reply{false, durationFromSeconds(std::min(kLongestWaitMs, std::max(kShortestWaitMs, *ms)) / 1000)};
    }
  }
  if (status >= 400) {
    const std::string* error = jsonText(field(*reply, "error"));
    throw UserError(cappedGraphemes(error ? *error : kUnavailable, kMaximumErrorCharacters));
  }
  throw UserError(kOtherRecord);
}

Task<void> loopSleep(Duration duration) { co_await sleep(duration); }

// The arguments are taken by value so that the coroutine frame owns them across its suspensions.
Task<void> awaitReady(std::string audio, Request request, Clock now, Sleep pause) {
  const auto url = MediaPolicy::preparation(audio);
  if (!url) throw UserError(kInvalidSource);
  const Duration deadline = now() + kBudget;
  int failures = 0;
  while (deadline > now()) {
    checkCancellation();
    try {
      // With 4 seconds of budget left the request gets 4, not 10.
      const Reply reply = co_await request(*url, std::min(kLongestRequest, deadline - now()));
      checkCancellation();
      // Even a ready reply is refused once the deadline has passed.
      if (now() > deadline) throw UserError(kTooLong);
      if (reply.ready) co_return;
      // Only failures in a row count; a "not ready yet" reply starts the count again.
      failures = 0;
      co_await pause(std::min(reply.retryAfter, std::max(Duration::zero(), deadline - now())));
      continue;
    } catch (const CancellationError&) {
      // Rethrown here because the catch-all below would turn a cancellation into a retry.
      throw;
    } catch (const UserError&) {
      throw;
    } catch (...) {
      // Transport failures, time-outs and the like: worth another try.
    }
    // Stands outside the handlers, as C++ forbids co_await in a catch block. The third failure in
    // a row throws without pausing.
    if (++failures >= kFailuresAllowed) throw UserError(kNoConnection);
    co_await pause(std::min(kRetryPause, std::max(Duration::zero(), deadline - now())));
  }
  throw UserError(kTooLong);
}

}  // namespace harmonova::AudioPreparation
