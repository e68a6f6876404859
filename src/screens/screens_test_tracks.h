// Saved tracks for the screens' tests.
#pragma once

#include <stdexcept>
#include <string>

#include "policy/saved_track.h"

namespace harmonova {

// An imported track "local:0000000n-…" named `title` by `artist`.
inline SavedTrack savedTrack(int n, const std::string& title, const std::string& artist = "Исполнитель") {
  const std::string id = "local:0000000" + std::to_string(n) + "-0000-4000-8000-000000000000";
  auto track = SavedTrack::imported(id, title, artist, 180, "mp3");
  if (!track) throw std::logic_error("refused test track " + id);
  return *track;
}

}  // namespace harmonova
