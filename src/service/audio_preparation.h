#pragma once
// AudioPreparation: waiting for the service to prepare a track's audio. The
// service's prepare endpoint answers "ready" or "preparing, ask again in N ms";
// this holds the strict reader of one reply and the polling loop with its
// 125-second budget, pacing and failure counting. The request itself is the
// caller's (the player makes the HTTP GET), as are the clock and the sleep, so
// the loop runs in virtual time under test.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "runtime/duration.h"
#include "runtime/task.h"

namespace harmonova::AudioPreparation {

struct Reply {
  bool ready = false;
  Duration retryAfter{};  // 0 when ready, else 0.25 ... 3 s
};

// One GET of the prepare URL with a timeout, giving parse() of the
// reply. It throws UserError for failures not worth retrying (not JSON, wrong
// type, too large, an error status) and any other error for the rest.
using Request = std::function<Task<Reply>(const Url& url, Duration timeout)>;
// Monotonic time (the loop's uptime).
using Clock = std::function<Duration()>;
// Waits the given time; ends early with CancellationError.
using Sleep = std::function<Task<void>(Duration duration)>;

// parse()
//
// Reads one reply of the prepare endpoint for the audio URL `expected`:
// 200 {"state":"ready","audioUrl":expected} is ready; 202
// {"state":"preparing","retryAfterMs":m} waits m ms clamped to 0.25 ... 3 s;
// 400 and above throws UserError with the reply's "error" text (its first 300
// characters) or a fixed text. Anything else throws a fixed UserError.
[[nodiscard]] Reply parse(std::int64_t status, std::string_view body, std::string_view expected);

// The runtime's cancellable sleep on the task's loop.
[[nodiscard]] Task<void> loopSleep(Duration duration);

// awaitReady()
//
// Polls the prepare URL of `audio` until the audio is ready, for at most 125 s
// by `now`. Each request gets at most 10 s and at most the time left; between
// polls it waits as the service asks. A UserError from `request` ends it at
// once; other errors are retried after 1 s, the third in a row ending it.
// Cancellation passes through at once. Starts when awaited; inside a Task.
[[nodiscard]] Task<void> awaitReady(std::string audio, Request request, Clock now, Sleep sleep = loopSleep);

}  // namespace harmonova::AudioPreparation
