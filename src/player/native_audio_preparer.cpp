#include "player/native_audio_preparer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/user_error.h"
#include "service/no_redirects.h"

namespace harmonova {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kBadReply = "Аудиосервис вернул неверный ответ.";
constexpr std::string_view kReplyTooLarge = "Ответ аудиосервиса слишком большой.";

// The largest prepare reply read, announced or received.
constexpr std::int64_t kMaximumReplyBytes = 16384;

// A prepare reply worth reading: JSON, not announced larger than the cap.
bool acceptableHead(const HttpResponse& head) {
  return head.mimeType == "application/json" && head.expectedContentLength <= kMaximumReplyBytes;
}

}  // namespace

Task<void> NativeAudioPreparer::awaitPrepared(std::string audio) {
  AudioPreparation::Request request = [this, expected = audio](const Url& url, Duration timeout) {
    return prepareRequest(url, timeout, expected);
  };
  return AudioPreparation::awaitReady(std::move(audio), std::move(request),
                                      [&loop = loop_] { return loop.uptime(); });
}

Task<AudioPreparation::Reply> NativeAudioPreparer::prepareRequest(Url url, Duration timeout, std::string expected) {
  const Duration limit = std::max(timeout, Duration(100ms));
  // One ephemeral session per request, gone (and its transfer with it) on
  // every way out.
  std::shared_ptr<HttpSession> session = sessions_.makeSession(ephemeralSessionConfiguration(limit, std::nullopt));
  HttpRequest request{
      .url = url.text(),
      .headers = {{"Accept", "application/json"}},
      .timeout = limit,
      .maximumBodyBytes = static_cast<std::size_t>(kMaximumReplyBytes),
  };
  HttpResponse response;
  try {
    response = co_await performAsync(std::move(session), std::move(request));
  } catch (const HttpError& error) {
    if (error.kind() != HttpError::Kind::tooLarge) throw;
    // The head came first: a reply of the wrong kind is that, whatever its size.
    if (error.head() != nullptr && !acceptableHead(*error.head())) throw UserError(std::string(kBadReply));
    throw UserError(std::string(kReplyTooLarge));
  }
  if (!acceptableHead(response)) throw UserError(std::string(kBadReply));
  co_return AudioPreparation::parse(response.status, response.body, expected);
}

}  // namespace harmonova
