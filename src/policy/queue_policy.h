#pragma once
// QueuePolicy: the play queue and its navigation rules: the tracks, the
// current position, the repeat mode ("off", "all", "one"), shuffle, and a
// history of earlier positions that back steps retrace before they fall
// back to the previous position.
//
// A new queue is merged with the old one by catalog identity, not by
// position: the current track and the history follow their tracks to their
// new positions (the k-th occurrence of a track maps to its k-th occurrence
// in the new list), and a catalog reference is replaced by the resolved
// track the old queue held for it.
//
// Every operation is a synchronous computation on the value alone; nothing
// is played or published. A plain copyable value owned by the player; main
// loop only, no locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "policy/saved_track.h"

namespace harmonova {

class QueuePolicy {
 public:
  // The most tracks a queue holds, and the most history entries it keeps.
  static constexpr std::size_t maximumTracks = 200;
  static constexpr std::size_t maximumHistory = 200;

  // No tracks, index -1, repeat "off", no shuffle, empty history.
  QueuePolicy() = default;

  // configure()
  //
  // Takes a new queue. Refused (false, nothing changed, history included)
  // for more than 200 tracks, a repeat mode other than exactly "off", "all"
  // or "one", an index below -1, or an index not below the number of tracks
  // (for an empty list: above 0).
  //
  // With `currentID`, the old current track keeps being current at its
  // mapped position when it has that id; else the first track with that id
  // is current; else none (-1). `index` is then only checked, not used.
  // Without `currentID`, `index` is current when it is a valid position,
  // else -1. The history follows its tracks; entries of tracks the new list
  // no longer holds are dropped.
  [[nodiscard]] bool configure(std::vector<SavedTrack> tracks, std::int64_t index, std::string_view repeatMode,
                               bool shuffle, std::optional<std::string_view> currentID);

  // select()
  //
  // Makes a track current. Without `index`: the current track when it has
  // `id`, else the first track with `id`; when there is none, index becomes
  // -1 and the result is false. With `index`: the track there must have
  // `id`, else false and nothing changes. When `remember` and the current
  // position changes, the position left is appended to the history (the
  // latest 200 kept).
  bool select(std::string_view id, std::optional<std::int64_t> index = std::nullopt, bool remember = true);

  // step()
  //
  // The track to play after a step back (`direction` < 0) or forward, or
  // nothing when there is none in that direction; the track returned is
  // then current. `automatic` means the current item ended by itself: with
  // repeat "one" the current track comes back unchanged.
  //
  // Back retraces the history (each entry consumed, used when still valid),
  // then goes to the previous position, from the first to the last only
  // with repeat "all". Forward goes to the next position, from the last to
  // the first only with repeat "all"; with shuffle and more than one track
  // it jumps to another track chosen by `random` (taken as 0 ... 0.999999;
  // not finite counts as 0): the current position + 1 + floor(r * (n - 1)),
  // modulo n, so never the current one. Forward steps push the position
  // they leave; back steps push nothing.
  //
  // The overload without `random` draws a fresh uniform number in [0, 1).
  [[nodiscard]] std::optional<SavedTrack> step(std::int64_t direction, bool automatic);
  [[nodiscard]] std::optional<SavedTrack> step(std::int64_t direction, bool automatic, double random);

  // refreshCurrent()
  //
  // Replaces the current track by its resolved form `track` when the
  // current track has id `expectedID`, `track` is neither local nor a
  // catalog reference, and both have the same catalog identity. False, and
  // nothing changed, otherwise.
  [[nodiscard]] bool refreshCurrent(const SavedTrack& track, std::string_view expectedID);

  // The track at `index()`, or nothing when there is no current position.
  [[nodiscard]] std::optional<SavedTrack> current() const;

  [[nodiscard]] const std::vector<SavedTrack>& tracks() const noexcept { return tracks_; }
  // Position of the current track in `tracks()`; -1 for none.
  [[nodiscard]] std::int64_t index() const noexcept { return index_; }
  [[nodiscard]] const std::string& repeatMode() const noexcept { return repeatMode_; }
  [[nodiscard]] bool shuffle() const noexcept { return shuffle_; }

 private:
  [[nodiscard]] bool valid(std::int64_t position) const noexcept;
  [[nodiscard]] std::optional<std::int64_t> forwardTarget(double random) const;
  [[nodiscard]] std::optional<std::int64_t> backTarget();

  std::vector<SavedTrack> tracks_;
  std::int64_t index_ = -1;
  std::string repeatMode_ = "off";
  bool shuffle_ = false;
  std::vector<std::int64_t> history_;  // oldest first
};

}  // namespace harmonova
