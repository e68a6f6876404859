// The service's replies: the audio preparation endpoint and the catalog,
// judged as their clients judge them. The first byte picks the status.
#include <string>

#include "base/user_error.h"
#include "fuzz_check.h"
#include "policy/media_policy.h"
#include "runtime/manual_loop.h"
#include "service/audio_preparation.h"
#include "service/native_catalog.h"

using namespace harmonova;

namespace {

// Splits the input into a status, picked from this table by the first byte, and a reply body made
// of the rest. The pair goes to the audio preparation parser and then, through a fake request, to
// the catalog's resolve coroutine on a manual loop. A UserError is an accepted outcome of either.
const std::int64_t kStatuses[] = {200, 202, 404, 429, 500, 301};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The remainder keeps any byte inside the table: with six entries, 8 % 6 = 2 picks 404.
  const std::int64_t status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string body(fuzz::text(data + 1, size - 1));
  const std::string audio = MediaPolicy::origin().text() + "/music/audio/123/0123456789abcdef01234567.mp3";

  try {
    const AudioPreparation::Reply reply = AudioPreparation::parse(status, body, audio);
    // The bounds apply only to a reply that is not ready.
    fuzz::check(reply.ready || (reply.retryAfter >= std::chrono::milliseconds(250) &&
                                reply.retryAfter <= std::chrono::seconds(3)),
                "the pacing stays within 0.25 ... 3 s");
  } catch (const UserError&) {
  }

  ManualLoop loop;
  const std::optional<SavedTrack> reference =
      SavedTrack::make(Json{{"id", "123"}, {"source", "catalog"}, {"audioUrl", ""}});
  // Awaits nothing, so draining the loop once should finish the task. It reads the status and body
  // by reference, so both must outlive it.
  auto request = [&](const Url& url, Duration) -> Task<NativeCatalog::Reply> {
    co_return NativeCatalog::Reply{status, body, url, std::string("application/json")};
  };
  TaskHandle<SavedTrack> task = spawn(loop, NativeCatalog::resolve(*reference, request));
  loop.runUntilIdle();
  fuzz::check(task.done(), "resolve finishes without waiting");
  try {
    const SavedTrack& resolved = task.result();
    fuzz::check(resolved.sameCatalogIdentity(*reference), "a resolved track is the track asked for");
    fuzz::check(MediaPolicy::audio(resolved.audioUrl()).has_value(), "a resolved track plays from the service");
  } catch (const UserError&) {
  }
  return 0;
}
