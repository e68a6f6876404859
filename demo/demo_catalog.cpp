/*
 * Holds the demo's fixed track table and builds the JSON answers from it. Paths, URLs and items
 * are derived from a track's fields on each call, so the table is the one place to edit. Lookups
 * scan it in order, by id or by full page URL, and the replies wrap the same item form; the page's
 * own list is built separately because its entries are left unresolved.
 */
#include "demo/demo_catalog.h"

#include <array>

#include "service_host.h"

namespace harmonova {
namespace {

// Ends in a slash because pageUrl() appends the slug directly.
constexpr std::string_view kPages = "https://soundcloud.com/harmonova-demo/";

using Voice = DemoPiece::Voice;

// Five keys, tempos and moods; each between 20 and 40 seconds.
const std::array<DemoTrack, 5> kTracks = {{
    {"810001", "4f1c2a9e0b7d3c5a8e6f1d20", "Первый снег", "Ансамбль «Гармонова»", "pervyi-sneg",
     {.seconds = 26, .tempo = 92, .tonic = 60, .minor = false, .chords = {0, 4, 5, 3}, .lead = Voice::bell,
      .drums = true, .seed = 11}},
    {"810002", "9a3e5b7c1d2f4a6b8c0e2d41", "Ночной трамвай", "Кварта", "nochnoi-tramvai",
     {.seconds = 30, .tempo = 118, .tonic = 57, .minor = true, .chords = {0, 5, 2, 6}, .lead = Voice::reed,
      .drums = true, .seed = 23}},
    {"810003", "b62d0f8e4a1c3e5f7a9b0c62", "Сад камней", "Лёгкий ветер", "sad-kamnei",
     {.seconds = 34, .tempo = 72, .tonic = 62, .minor = false, .chords = {0, 3, 1, 4}, .lead = Voice::flute,
      .drums = false, .seed = 37}},
    {"810004", "c0ffee4a5b6c7d8e9f0a1b83", "Медленные облака", "Оркестр тишины", "medlennye-oblaka",
     {.seconds = 38, .tempo = 64, .tonic = 55, .minor = true, .chords = {0, 3, 4, 0}, .lead = Voice::bell,
      .drums = false, .seed = 41}},
    {"810005", "e1d2c3b4a5968778695a4b04", "Маяк", "Северный берег", "mayak",
     {.seconds = 22, .tempo = 128, .tonic = 64, .minor = true, .chords = {0, 6, 5, 4}, .lead = Voice::reed,
      .drums = true, .seed = 53}},
}};

}  // namespace

std::string DemoTrack::audioPath() const { return "/music/audio/" + id + "/" + key + ".mp3"; }

std::string DemoTrack::preparePath() const { return "/music/prepare/" + id + "/" + key; }

// The host comes from the build's configuration, so the same track has another URL in a build for
// another host.
std::string DemoTrack::audioUrl() const { return "https://" + std::string(build::kServiceHost) + audioPath(); }

std::string DemoTrack::pageUrl() const { return std::string(kPages) + slug; }

// The duration is the piece's length in seconds, so the catalog and the rendered music share one
// value.
Json DemoTrack::item() const {
  return Json{{"id", id},           {"title", title},        {"artist", artist},
              {"duration", piece.seconds}, {"audioUrl", audioUrl()}, {"url", pageUrl()}};
}

namespace DemoCatalog {

// A view of the static table, with no copying; pointers from byId() likewise stay valid until the
// program ends.
std::span<const DemoTrack> tracks() { return kTracks; }

const DemoTrack* byId(std::string_view id) {
  for (const DemoTrack& track : kTracks) {
    if (track.id == id) return &track;
  }
  return nullptr;
}

// Takes a reference, so a caller must rule out the null of byId() first.
Json trackReply(const DemoTrack& track) { return Json{{"track", track.item()}}; }

Json searchReply(std::string_view page) {
  Json items = Json::array();
  for (const DemoTrack& track : kTracks) {
    // The whole URL must match: a trailing slash or a bare slug finds nothing and leaves the array
    // empty. Slugs in the table differ, so at most one item is added.
    if (track.pageUrl() == page) items.push_back(track.item());
  }
  return Json{{"tracks", std::move(items)}};
}

Json pageTracks() {
  Json tracks = Json::array();
  for (const DemoTrack& track : kTracks) {
    const bool byPage = &track == &kTracks.back();
    tracks.push_back(Json{{"id", byPage ? "ref:" + track.pageUrl() : track.id},
                          {"title", track.title},
                          {"artist", track.artist},
                          {"duration", track.piece.seconds},
                          {"source", "catalog"},
                          {"audioUrl", ""},
                          {"url", track.pageUrl()},
                          {"cover", ""}});
  }
  return tracks;
}

}  // namespace DemoCatalog
}  // namespace harmonova
