// DemoCatalog: the five tracks of the demo service and the catalog's answers
// about them, in the service's own forms: a track looked up by its catalog id
// ("/music/track/<id>" gives {"track": item}) or by its page on the outside
// catalog ("/music/search?q=<page>&offset=0" gives {"tracks": [items]}), each
// item with the track's service audio URL and its page URL.
//
//   const DemoTrack* track = DemoCatalog::byId("810001");
//   Json reply = DemoCatalog::searchReply("https://soundcloud.com/harmonova-demo/pervyi-sneg");
//
// Constant data and pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "demo/demo_music.h"

namespace harmonova {

// One generated piece of music as the catalog knows it.
struct DemoTrack {
  std::string id;   // catalog id: digits, no leading zero
  std::string key;  // 24 lower-case hexadecimal digits of its audio file
  std::string title;
  std::string artist;
  // Its page on the outside catalog: "https://soundcloud.com/harmonova-demo/" + slug.
  std::string slug;
  // What it plays; its length is the track's duration.
  DemoPiece piece;

  // "https://<service host>/music/audio/<id>/<key>.mp3"
  [[nodiscard]] std::string audioUrl() const;
  // "/music/audio/<id>/<key>.mp3" and "/music/prepare/<id>/<key>"
  [[nodiscard]] std::string audioPath() const;
  [[nodiscard]] std::string preparePath() const;
  [[nodiscard]] std::string pageUrl() const;
  // The catalog's item: id, title, artist, duration, audioUrl, url.
  [[nodiscard]] Json item() const;
};

namespace DemoCatalog {

// The five tracks, in the order the demo application lists them.
[[nodiscard]] std::span<const DemoTrack> tracks();

// The track with catalog id `id`, or null.
[[nodiscard]] const DemoTrack* byId(std::string_view id);

// {"track": item}.
[[nodiscard]] Json trackReply(const DemoTrack& track);

// {"tracks": [item]} for the track whose page is `page` exactly, or
// {"tracks": []}.
[[nodiscard]] Json searchReply(std::string_view page);

// The tracks as the demo application offers them: unresolved catalog
// references ("source" "catalog", no audio URL), which the player resolves
// through the catalog; the last one by its page ("ref:<page>", answered by
// the search), the others by catalog id.
[[nodiscard]] Json pageTracks();

}  // namespace DemoCatalog
}  // namespace harmonova
