// NativeAudioPreparer: asks the service to prepare a track's audio and waits
// until it is ready, for playback and for a download alike. Each request goes
// through its own ephemeral session (no redirects) and reads a JSON reply of
// at most 16384 bytes.
//
//   NativeAudioPreparer preparer(platform.httpSessions, platform.loop);
//   co_await preparer.awaitPrepared(track.audioUrl());
//
// Main loop only; `sessions` and `loop` must outlive it and the tasks it makes.
#pragma once

#include <string>

#include "platform/http_session.h"
#include "runtime/main_loop.h"
#include "runtime/task.h"
#include "service/audio_preparation.h"

namespace harmonova {

class NativeAudioPreparer {
 public:
  NativeAudioPreparer(HttpSessionFactory& sessions, MainLoop& loop) : sessions_(sessions), loop_(loop) {}

  // awaitPrepared()
  //
  // Starts when awaited. Ends once the service has the audio at `audio`
  // ready; throws the service's refusal (UserError), a transport error or
  // CancellationError at any of its waits.
  [[nodiscard]] Task<void> awaitPrepared(std::string audio);

 private:
  [[nodiscard]] Task<AudioPreparation::Reply> prepareRequest(Url url, Duration timeout, std::string expected);

  HttpSessionFactory& sessions_;
  MainLoop& loop_;
};

}  // namespace harmonova
