/*
 * Keeps a list of tracks, the current position and a history of positions, and works out where
 * each step leads. configure() translates the old positions into the new list before it replaces
 * anything, matching equal tracks by how many came before them. step() picks a target through
 * forwardTarget() or backTarget() and hands it to select(), which moves the position and records
 * the one left. Since the history holds positions, not tracks, any change to the list's order has
 * to go through that translation.
 */
#include "policy/queue_policy.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

namespace harmonova {
namespace {

using Tracks = std::vector<SavedTrack>;

// Shuffle never reaches 1, so the offset stays below the number of others.
constexpr double kLargestRandom = 0.999999;

// Case counts: "All" is refused, so the later comparisons with repeatMode_ need only these exact
// spellings.
bool isRepeatMode(std::string_view mode) { return mode == "off" || mode == "all" || mode == "one"; }

// How many entries before `position` stand for the same track as the one there.
std::size_t occurrence(const Tracks& list, std::size_t position) {
  // In the list A B A, position 2 gives 1 because one A comes before it.
  const SavedTrack& track = list[position];
  return static_cast<std::size_t>(std::count_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(position),
                                                [&](const SavedTrack& t) { return t.sameCatalogIdentity(track); }));
}

// The position of the `k`-th entry (from 0) of `list` that stands for `track`.
std::optional<std::size_t> nthMatch(const Tracks& list, const SavedTrack& track, std::size_t k) {
  for (std::size_t p = 0; p < list.size(); ++p) {
    if (!list[p].sameCatalogIdentity(track)) continue;
    if (k == 0) return p;
    --k;
  }
  return std::nullopt;
}

// Where the track at `position` of `from` sits in `to`, occurrence by occurrence.
std::optional<std::int64_t> mapped(const Tracks& from, const Tracks& to, std::int64_t position) {
  // Tested before the cast, which would turn -1 into a huge index.
  if (position < 0 || static_cast<std::size_t>(position) >= from.size()) return std::nullopt;
  const auto p = static_cast<std::size_t>(position);
  // From A B A to C A B A, position 2 is the second A and maps to 3. If the new list held only one
  // A, there would be no match.
  const auto match = nthMatch(to, from[p], occurrence(from, p));
  if (!match) return std::nullopt;
  return static_cast<std::int64_t>(*match);
}

// The new list with each catalog reference replaced by the resolved track
// the old list held at the same occurrence. `list` is read whole for every
// occurrence count, so its entries are copied, never moved out.
Tracks carriedOver(const Tracks& old, const Tracks& list) {
  Tracks stored;
  stored.reserve(list.size());
  for (std::size_t p = 0; p < list.size(); ++p) {
    std::optional<std::size_t> candidate;
    if (list[p].isCatalogReference()) candidate = nthMatch(old, list[p], occurrence(list, p));
    // An old entry that is still a reference itself has nothing better to offer, so the new entry
    // stays.
    if (candidate && !old[*candidate].isCatalogReference()) {
      stored.push_back(old[*candidate]);
    } else {
      stored.push_back(list[p]);
    }
  }
  return stored;
}

double freshRandom() {
  // Seeded once per thread, then reused, so successive draws continue one sequence.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

}  // namespace

bool QueuePolicy::configure(std::vector<SavedTrack> tracks, std::int64_t index, std::string_view repeatMode,
                            bool shuffle, std::optional<std::string_view> currentID) {
  const auto count = static_cast<std::int64_t>(tracks.size());
  if (tracks.size() > maximumTracks || !isRepeatMode(repeatMode) || index < -1) return false;
  // Three tracks allow -1 to 2; an empty list allows -1 and 0.
  if (tracks.empty() ? index > 0 : index >= count) return false;

  // Built apart from history_ while tracks_ is still the old list, which the mapping needs.
  std::vector<std::int64_t> history;
  for (std::int64_t old : history_) {
    if (auto position = mapped(tracks_, tracks, old)) history.push_back(*position);
  }

  std::int64_t position = -1;
  if (currentID) {
    // Tried before the search by id, because the same id may occur twice and the search would jump
    // to its first occurrence.
    const auto keep = valid(index_) && tracks_[static_cast<std::size_t>(index_)].id() == *currentID
                          ? mapped(tracks_, tracks, index_)
                          : std::nullopt;
    if (keep) {
      position = *keep;
    } else {
      const auto first = std::find_if(tracks.begin(), tracks.end(),
                                      [&](const SavedTrack& t) { return t.id() == *currentID; });
      if (first != tracks.end()) position = first - tracks.begin();
    }
  } else if (index >= 0 && index < count) {
    position = index;
  }

  // The old list is read for the last time here, so the history and the current position must be
  // mapped before this line.
  tracks_ = carriedOver(tracks_, tracks);
  repeatMode_ = std::string(repeatMode);
  shuffle_ = shuffle;
  index_ = position;
  history_ = std::move(history);
  return true;
}

bool QueuePolicy::select(std::string_view id, std::optional<std::int64_t> index, bool remember) {
  std::int64_t target = -1;
  if (!index) {
    if (valid(index_) && tracks_[static_cast<std::size_t>(index_)].id() == id) {
      target = index_;
    } else {
      const auto first =
          std::find_if(tracks_.begin(), tracks_.end(), [&](const SavedTrack& t) { return t.id() == id; });
      if (first == tracks_.end()) {
        // An unknown id clears the position but leaves the history, so a later back step can still
        // use it.
        index_ = -1;
        return false;
      }
      target = first - tracks_.begin();
    }
  } else {
    if (!valid(*index) || tracks_[static_cast<std::size_t>(*index)].id() != id) return false;
    target = *index;
  }
  // Selecting the current position again adds no entry, and a position of -1 is not recorded.
  if (remember && valid(index_) && target != index_) {
    history_.push_back(index_);
    if (history_.size() > maximumHistory) history_.erase(history_.begin());
  }
  index_ = target;
  return true;
}

std::optional<SavedTrack> QueuePolicy::step(std::int64_t direction, bool automatic) {
  return step(direction, automatic, freshRandom());
}

std::optional<SavedTrack> QueuePolicy::step(std::int64_t direction, bool automatic, double random) {
  if (tracks_.empty()) return std::nullopt;
  // Without a valid position there is nothing to repeat, and the step goes on as usual.
  if (automatic && repeatMode_ == "one" && valid(index_)) return current();
  const auto target = direction < 0 ? backTarget() : forwardTarget(random);
  if (!target) return std::nullopt;
  const SavedTrack track = tracks_[static_cast<std::size_t>(*target)];
  // Passing the position selects that very occurrence, even if the id appears earlier too. Back
  // steps don't record the position they leave, or the next one would return to it. A direction of
  // 0 counts as forward.
  select(track.id(), *target, direction >= 0);
  return track;
}

bool QueuePolicy::refreshCurrent(const SavedTrack& track, std::string_view expectedID) {
  if (!valid(index_)) return false;
  SavedTrack& entry = tracks_[static_cast<std::size_t>(index_)];
  if (entry.id() != expectedID || track.isLocal() || track.isCatalogReference()) return false;
  if (!entry.sameCatalogIdentity(track)) return false;
  // Only the entry changes; its position and the history stay valid.
  entry = track;
  return true;
}

std::optional<SavedTrack> QueuePolicy::current() const {
  if (!valid(index_)) return std::nullopt;
  return tracks_[static_cast<std::size_t>(index_)];
}

bool QueuePolicy::valid(std::int64_t position) const noexcept {
  return position >= 0 && static_cast<std::size_t>(position) < tracks_.size();
}

std::optional<std::int64_t> QueuePolicy::forwardTarget(double random) const {
  const auto count = static_cast<std::int64_t>(tracks_.size());
  if (shuffle_ && count > 1) {
    const double r = std::isfinite(random) ? std::min(kLargestRandom, std::max(0.0, random)) : 0.0;
    // With 5 tracks, position 3 and r = 0.5, the offset is floor(0.5 * 4) = 2 and the target (3 +
    // 1 + 2) % 5 = 1. The offset is at most count - 2, so the sum can't come round to the start. A
    // position of -1 is treated as 0, so the jump then skips the first track.
    const auto offset = static_cast<std::int64_t>(std::floor(r * static_cast<double>(count - 1)));
    return (std::max<std::int64_t>(0, index_) + 1 + offset) % count;
  }
  // With no current track, index_ is -1 and this gives the first one.
  if (index_ + 1 < count) return index_ + 1;
  if (repeatMode_ == "all") return 0;
  return std::nullopt;
}

std::optional<std::int64_t> QueuePolicy::backTarget() {
  // Only the newest entry is tried; if it is out of range, the step uses the position before the
  // current one, not an older entry.
  if (!history_.empty()) {
    const std::int64_t last = history_.back();
    history_.pop_back();  // consumed whether or not it is still valid
    if (valid(last)) return last;
  }
  if (index_ < 1) {
    // step() has already returned for an empty list, so this is at least 0.
    if (repeatMode_ == "all") return static_cast<std::int64_t>(tracks_.size()) - 1;
    return std::nullopt;
  }
  return index_ - 1;
}

}  // namespace harmonova
