/*
 * Drives a play queue through new lists, selections, resolved references and steps, and checks the
 * resulting position, stored ids and way back. Small builders make valid tracks through
 * SavedTrack::make(), and configured() turns a list of them into a queue with a known position.
 * The history is observed by stepping a copy back until nothing is left. Table cases run on fresh
 * queues or copies, so one cannot disturb the next, while the steps of one scenario share a queue
 * and depend on those before. Random numbers are passed in wherever an exact shuffle result is
 * expected.
 */
#include "policy/queue_policy.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/media_policy.h"

namespace harmonova {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Both pages must already be in the form MediaPolicy::sourceURL() returns: make() compares the
// text after "ref:" with that form and refuses a reference that differs.
const std::string kPage = "https://soundcloud.com/artist/song";
const std::string kOtherPage = "https://soundcloud.com/artist/other";

// EXPECT_TRUE does not stop the test, so a refused dictionary is printed first and value() then
// throws, which fails the test at the bad input.
SavedTrack track(const Json& dictionary) {
  auto made = SavedTrack::make(dictionary);
  EXPECT_TRUE(made.has_value()) << dictionary.dump();
  return made.value();
}

// The id has to be the third path piece, after "music" and "audio", because make() compares
// exactly that piece with the track's id.
std::string audioUrl(const std::string& id) {
  return MediaPolicy::origin().text() + "/music/audio/" + id + "/0123456789abcdef01234567.mp3";
}

// A resolved stream with catalog id `id`; `page` is its catalog page, if any.
SavedTrack stream(const std::string& id, const std::string& page = "", const std::string& title = "") {
  // With no "source" and no "local" key, make() takes its stream branch. The title falls back to
  // the id; tests that must tell two tracks with equal ids apart pass their own.
  Json d = {{"id", id}, {"audioUrl", audioUrl(id)}, {"title", title.empty() ? id : title}};
  // Without a page sourceUrl() stays empty, and such a stream can match a reference by id but not
  // by page.
  if (!page.empty()) d["url"] = page;
  return track(d);
}

// An unresolved reference to the catalog page `page`.
SavedTrack reference(const std::string& page, const std::string& title = "reference") {
  // The id repeats the page because make() demands that they agree, and "audioUrl" must be present
  // and empty: a catalog entry without the key is refused.
  return track({{"id", "ref:" + page}, {"source", "catalog"}, {"audioUrl", ""}, {"url", page}, {"title", title}});
}

SavedTrack local(const std::string& uuid) {
  return track({{"id", "local:" + uuid}, {"source", "local"}, {"audioUrl", ""}});
}

// Streams with the given catalog ids.
std::vector<SavedTrack> streams(const std::vector<std::string>& ids) {
  std::vector<SavedTrack> list;
  for (const std::string& id : ids) list.push_back(stream(id));
  return list;
}

// Streams "1" ... "n".
std::vector<SavedTrack> numbered(int n) {
  // Ids run one ahead of positions: track "3" sits at position 2. play() and the history limit
  // test rely on this.
  std::vector<std::string> ids;
  for (int i = 1; i <= n; ++i) ids.push_back(std::to_string(i));
  return streams(ids);
}

std::vector<std::string> ids(const QueuePolicy& queue) {
  std::vector<std::string> list;
  for (const SavedTrack& t : queue.tracks()) list.push_back(t.id());
  return list;
}

// The positions that repeated user back steps visit until there is none
// (at most `limit`). Walks a copy, so it shows the history without using it up.
std::vector<std::int64_t> backWalk(QueuePolicy queue, int limit = 400) {
  // The limit is needed with repeat "all", where going back wraps round for ever. Once the
  // remembered positions are used up, the walk goes on position by position, so its tail is not
  // history: with history 1 and the current track at 3, it gives 1, then 0.
  std::vector<std::int64_t> visited;
  while (limit-- > 0 && queue.step(-1, false, 0)) visited.push_back(queue.index());
  return visited;
}

QueuePolicy configured(std::vector<SavedTrack> list, std::int64_t index, std::string_view repeat = "off",
                       bool shuffle = false) {
  // No current id is passed, so the index alone sets the position. A new queue has nothing
  // remembered yet; tests that need history add it with select() or step().
  QueuePolicy queue;
  EXPECT_TRUE(queue.configure(std::move(list), index, repeat, shuffle, std::nullopt));
  return queue;
}

TEST(QueuePolicy, StartsEmpty) {
  QueuePolicy queue;
  EXPECT_TRUE(queue.tracks().empty());
  EXPECT_EQ(queue.index(), -1);
  EXPECT_EQ(queue.repeatMode(), "off");
  EXPECT_FALSE(queue.shuffle());
  EXPECT_EQ(queue.current(), std::nullopt);
  EXPECT_EQ(queue.step(1, false), std::nullopt);
  EXPECT_EQ(queue.step(-1, false), std::nullopt);
  EXPECT_EQ(queue.step(1, true), std::nullopt);
}

// The starting state differs from what the refused calls ask for (shuffle on, repeat "all", five
// tracks), so a setting applied before the refusal would show up.
TEST(QueuePolicy, RefusedConfigureChangesNothingHistoryIncluded) {
  struct Case {
    const char* flaw;
    int count;
    std::int64_t index;
    std::string repeat;
  };
  const Case kBad[] = {
      {"201 tracks", 201, 0, "off"},
      {"repeat mode in upper case", 3, 0, "ALL"},
      {"repeat mode capitalised", 3, 0, "Off"},
      {"empty repeat mode", 3, 0, ""},
      {"unknown repeat mode", 3, 0, "shuffle"},
      {"index below -1", 3, -2, "off"},
      {"smallest index", 3, INT64_MIN, "off"},
      {"index equal to the count", 3, 3, "off"},
      {"largest index", 3, INT64_MAX, "off"},
      {"empty list with index 1", 0, 1, "off"},
  };
  // Five tracks, current 4, history 1, 3 (visited 1, 3, 4 in that order).
  QueuePolicy before = configured(numbered(5), 1, "all", true);
  ASSERT_TRUE(before.select("4", 3));
  ASSERT_TRUE(before.select("5", 4));
  const std::vector<std::int64_t> walk = backWalk(before, 6);
  // 3 and 1 are the history. From 1 the walk continues by position to 0, wraps to 4 because repeat
  // is "all", then reaches 3 and 2. Shuffle is on but does not affect going back.
  ASSERT_EQ(walk, (std::vector<std::int64_t>{3, 1, 0, 4, 3, 2}));

  for (const Case& c : kBad) {
    SCOPED_TRACE(c.flaw);
    QueuePolicy queue = before;
    EXPECT_FALSE(queue.configure(numbered(c.count), c.index, c.repeat, false, std::nullopt));
    // The same bad input is tried with a current id as well: "1" is in the three-track lists and
    // could be placed without the index, yet a bad index must still refuse the call.
    EXPECT_FALSE(queue.configure(numbered(c.count), c.index, c.repeat, false, "1"));
    EXPECT_EQ(ids(queue), ids(before));
    EXPECT_EQ(queue.index(), 4);
    EXPECT_EQ(queue.repeatMode(), "all");
    EXPECT_TRUE(queue.shuffle());
    EXPECT_EQ(backWalk(queue, 6), walk);
  }
}

// The index is accepted from -1 up to the last position. The exception is the empty list, which
// also takes 0 and then stores -1, so that the index never points at a missing track.
TEST(QueuePolicy, ConfigureAcceptsTheLimitsAndDropsAnIndexWithoutTrack) {
  struct Case {
    int count;
    std::int64_t index;
    std::string repeat;
    std::int64_t want;
  };
  const Case kCases[] = {
      {200, 199, "one", 199},  // 200 tracks is the limit, 199 the last position
      {200, -1, "all", -1},
      {3, 0, "off", 0},
      {0, 0, "off", -1},  // an empty list takes 0 but has no current track
      {0, -1, "all", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.count);
    QueuePolicy queue;
    EXPECT_TRUE(queue.configure(numbered(c.count), c.index, c.repeat, true, std::nullopt));
    EXPECT_EQ(queue.tracks().size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(queue.index(), c.want);
    EXPECT_EQ(queue.repeatMode(), c.repeat);
    EXPECT_TRUE(queue.shuffle());
  }
}

// A current id takes precedence over the index. If the old current track has that id, its
// occurrence number is looked for in the new list; failing that, the first track with the id is
// taken, and if there is none the queue has no current track.
TEST(QueuePolicy, CurrentFollowsItsOccurrenceIntoTheNewQueue) {
  struct Case {
    const char* name;
    std::vector<std::string> old;
    std::int64_t oldIndex;
    std::vector<std::string> next;
    std::int64_t index;
    std::optional<std::string> currentID;
    std::int64_t want;
  };
  // In the second case old position 2 holds the second "1", and the second "1" of 1, 3, 1 is again
  // at 2. In the fourth case 2, 1 has just one "1", so the position falls back to 1.
  const Case kCases[] = {
      {"moved", {"1", "2", "3"}, 1, {"3", "2", "1"}, 0, "2", 1},
      {"second occurrence to second", {"1", "2", "1"}, 2, {"1", "3", "1"}, 0, "1", 2},
      {"first occurrence to first", {"1", "2", "1"}, 0, {"3", "1", "1"}, 0, "1", 1},
      {"occurrence lost: first with the id", {"1", "2", "1"}, 2, {"2", "1"}, 0, "1", 1},
      {"current id gone, valid index ignored", {"1", "2", "3"}, 1, {"1", "3"}, 1, "2", -1},
      {"current id not the old current", {"1", "2", "3"}, 0, {"1", "2", "3"}, 0, "3", 2},
      {"no old current", {"1", "2"}, -1, {"2", "1", "2"}, 0, "2", 0},
      {"no current id: the index", {"1", "2", "3"}, 1, {"3", "2", "1"}, 2, std::nullopt, 2},
      {"no current id, index -1", {"1", "2", "3"}, 1, {"3", "2", "1"}, -1, std::nullopt, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QueuePolicy queue = configured(streams(c.old), c.oldIndex);
    // The view refers to text held in kCases, which outlives the call.
    const std::optional<std::string_view> currentID =
        c.currentID ? std::optional<std::string_view>(*c.currentID) : std::nullopt;
    // In the first six cases the index passed differs from the position wanted, so a result taken
    // from the index would fail.
    EXPECT_TRUE(queue.configure(streams(c.next), c.index, "off", false, currentID));
    EXPECT_EQ(ids(queue), c.next);
    EXPECT_EQ(queue.index(), c.want);
  }
}

// Remembered positions are numbers in the old list and would name other tracks after a reorder, so
// they have to be translated together with the current one.
TEST(QueuePolicy, HistoryFollowsItsTracksAndLosesDroppedOnes) {
  // Visit 1 -> 2 -> 4 -> 3: history holds positions 0, 1, 3 (tracks 1, 2, 4).
  QueuePolicy queue = configured(streams({"1", "2", "3", "4"}), 0);
  ASSERT_TRUE(queue.select("2"));
  ASSERT_TRUE(queue.select("4"));
  ASSERT_TRUE(queue.select("3"));

  // Track 2 is dropped; 4 moves to 0, 3 to 1, 1 to 2.
  ASSERT_TRUE(queue.configure(streams({"4", "3", "1"}), 0, "off", false, "3"));
  // The current id "3" decides this, not the index 0 passed with it.
  EXPECT_EQ(queue.index(), 1);
  // History now 2, 0: back to 4 (0), then 1 (2), then position by position.
  EXPECT_EQ(backWalk(queue), (std::vector<std::int64_t>{0, 2, 1, 0}));
}

// Equal ids must not collapse onto the first occurrence, or going back would land on the wrong
// copy.
TEST(QueuePolicy, HistoryOfDuplicatesMapsOccurrenceByOccurrence) {
  // 1, 2, 1: visit the second 1, then 2. History: 2.
  QueuePolicy queue = configured(streams({"1", "2", "1"}), 2);
  ASSERT_TRUE(queue.select("2", 1));
  // New 1, 1, 2: the second 1 is now at 1, 2 at 2.
  ASSERT_TRUE(queue.configure(streams({"1", "1", "2"}), 0, "off", false, "2"));
  EXPECT_EQ(queue.index(), 2);
  // Old position 2 was the second "1" and becomes 1; the 0 after it is the plain step before 1.
  // Had the entry been mapped to the first "1", the walk would be just 0.
  EXPECT_EQ(backWalk(queue), (std::vector<std::int64_t>{1, 0}));
}

// A page may send a reference again after the player has resolved it. The resolved track is then
// taken from the old queue, so the resolution is not lost.
TEST(QueuePolicy, ReferencesTakeTheResolvedTrackOfTheOldQueue) {
  // 201 and 202 are two streams, so sameCatalogIdentity() is false between them even though they
  // share a page, while a reference to that page matches both.
  const SavedTrack resolved = stream("201", kPage);
  const SavedTrack resolvedAgain = stream("202", kPage);  // another stream of the same page
  struct Case {
    const char* name;
    std::vector<SavedTrack> old;
    std::vector<SavedTrack> next;
    std::vector<std::string> stored;
  };
  // The n-th match in the new list is paired with the n-th match in the old one. With the old list
  // 201, 1, 202 two references become 201 and 202; with the old list 201 alone the second
  // reference finds no partner and stays as sent.
  const Case kCases[] = {
      {"resolved carried over", {stream("1"), resolved}, {reference(kPage), stream("1")}, {"201", "1"}},
      {"one resolved entry for two references",
       {resolved},
       {reference(kPage), reference(kPage)},
       {"201", "ref:" + kPage}},
      {"occurrence by occurrence",
       {resolved, stream("1"), resolvedAgain},
       {reference(kPage), reference(kPage)},
       {"201", "202"}},
      {"an earlier stream of the page counts as an occurrence",
       {resolved},
       {resolved, reference(kPage)},
       {"201", "ref:" + kPage}},
      {"an earlier reference kept counts as an occurrence",
       {reference(kPage), resolved},
       {reference(kPage), reference(kPage)},
       {"ref:" + kPage, "201"}},
      {"another page", {stream("203", kOtherPage)}, {reference(kPage)}, {"ref:" + kPage}},
      {"numeric reference, same id",
       {stream("204", kPage)},
       {track({{"id", "204"}, {"source", "catalog"}, {"audioUrl", ""}})},
       {"204"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QueuePolicy queue = configured(c.old, -1);
    EXPECT_TRUE(queue.configure(c.next, -1, "off", false, std::nullopt));
    EXPECT_EQ(ids(queue), c.stored);
  }
  // An old entry that is still a reference does not replace the new one.
  QueuePolicy references = configured({reference(kPage, "old title")}, 0);
  ASSERT_TRUE(references.configure({reference(kPage, "new title")}, 0, "off", false, std::nullopt));
  // Both tracks have the same id, so only the title tells which of them was stored.
  EXPECT_EQ(references.tracks()[0].title(), "new title");

  // The numeric reference became the stream, not just its id.
  QueuePolicy queue = configured({stream("204", kPage)}, -1);
  ASSERT_TRUE(queue.configure({track({{"id", "204"}, {"source", "catalog"}, {"audioUrl", ""}})}, 0, "off", false,
                              std::nullopt));
  EXPECT_FALSE(queue.tracks()[0].isCatalogReference());
  EXPECT_EQ(queue.tracks()[0].audioUrl(), audioUrl("204"));
}

// Positions are worked out before references are replaced. Done in the other order, 201 would be
// compared with the stored 202, which is another stream, and would be lost.
TEST(QueuePolicy, PositionsAreMappedAgainstTheQueueAsSentNotAsStored) {
  // Two streams of one catalog page: 202 is not the same track as 201, but
  // the page's reference stands for both.
  QueuePolicy queue = configured({stream("202", kPage), stream("201", kPage)}, 0);
  ASSERT_TRUE(queue.select("201", 1));  // history: 0

  // The reference takes the first resolved stream (202) when stored, but 201
  // is placed by the list as sent, where the reference stands for it.
  ASSERT_TRUE(queue.configure({reference(kPage), stream("7")}, 1, "off", false, "201"));
  EXPECT_EQ(ids(queue), (std::vector<std::string>{"202", "7"}));
  // In the stored list 201 matches neither 202 nor 7, so looking there would give -1. The index 1
  // passed in is not used either.
  EXPECT_EQ(queue.index(), 0);
  EXPECT_EQ(backWalk(queue), (std::vector<std::int64_t>{0}));  // 202's entry followed it to 0
}

// Only references are filled from the old queue. Any other track is stored as sent, so that
// changed titles get through; comparing tracks would not show this, since equality looks at the id
// alone.
TEST(QueuePolicy, TracksThatAreNoReferencesComeFromTheNewQueue) {
  QueuePolicy queue = configured({stream("1", "", "old title")}, 0);
  ASSERT_TRUE(queue.configure({stream("1", "", "new title")}, 0, "off", false, "1"));
  EXPECT_EQ(queue.tracks()[0].title(), "new title");
  EXPECT_EQ(queue.index(), 0);
}

TEST(QueuePolicy, ResolvedCurrentSurvivesAQueueThatNamesTheReferenceAgain) {
  QueuePolicy queue = configured({stream("1"), reference(kPage)}, 1);
  const SavedTrack resolved = stream("201", kPage);
  // The second argument is the id the caller believes is current. It is the id before resolution,
  // because the replacement changes it.
  ASSERT_TRUE(queue.refreshCurrent(resolved, "ref:" + kPage));
  EXPECT_EQ(queue.current()->id(), "201");

  // The page sends its queue again, still with the reference; the player's
  // current track is the resolved one.
  ASSERT_TRUE(queue.configure({reference(kPage), stream("1")}, 1, "off", false, "201"));
  // The track was at 1, and the index passed is 1 too, but the reference that stands for 201 is
  // now at 0.
  EXPECT_EQ(queue.index(), 0);
  EXPECT_EQ(queue.current()->id(), "201");
  EXPECT_EQ(queue.current()->audioUrl(), audioUrl("201"));
}

// The given track must be a resolved stream with the same catalog identity as the current track,
// and the expected id must still be the current one. This keeps a late answer from overwriting a
// track selected in the meantime.
TEST(QueuePolicy, RefreshCurrentReplacesOnlyTheCurrentReferenceByItsResolvedTrack) {
  const std::string uuid = "0a1b2c3d-0000-4000-8000-00000000abcd";
  struct Case {
    const char* name;
    std::int64_t index;
    SavedTrack given;
    std::string expectedID;
  };
  // Each row breaks one condition. The last two have the right expected id but fail on identity:
  // one page differs, the other is empty and so cannot match.
  const Case kBad[] = {
      {"a local track", 0, local(uuid), "ref:" + kPage},
      {"an unresolved reference", 0, reference(kPage), "ref:" + kPage},
      {"expected id is not the current one", 0, stream("201", kPage), "ref:" + kOtherPage},
      {"no current track", -1, stream("201", kPage), "ref:" + kPage},
      {"another catalog page", 0, stream("201", kOtherPage), "ref:" + kPage},
      {"a stream without page", 0, stream("201"), "ref:" + kPage},
  };
  for (const Case& c : kBad) {
    SCOPED_TRACE(c.name);
    QueuePolicy queue = configured({reference(kPage), stream("1")}, c.index);
    EXPECT_FALSE(queue.refreshCurrent(c.given, c.expectedID));
    EXPECT_EQ(ids(queue), (std::vector<std::string>{"ref:" + kPage, "1"}));
    EXPECT_EQ(queue.index(), c.index);
  }
  // A local track is never a resolved form, not even of itself.
  QueuePolicy locals = configured({local(uuid)}, 0);
  // The ids are equal here, so sameCatalogIdentity() would say yes; the refusal has to come from
  // the track being local.
  EXPECT_FALSE(locals.refreshCurrent(local(uuid), "local:" + uuid));

  QueuePolicy queue = configured({reference(kPage), stream("1")}, 0);
  EXPECT_TRUE(queue.refreshCurrent(stream("201", kPage), "ref:" + kPage));
  EXPECT_EQ(ids(queue), (std::vector<std::string>{"201", "1"}));
  EXPECT_EQ(queue.index(), 0);
}

// With an explicit position the id there must match, otherwise the call fails and nothing moves.
// Without one, the current track is preferred when it has the id, before other occurrences are
// considered.
TEST(QueuePolicy, SelectFindsTheTrackAndRemembersThePositionLeft) {
  QueuePolicy queue = configured(streams({"1", "2", "1", "3"}), 0);

  EXPECT_FALSE(queue.select("2", 0));  // the track at 0 has another id
  EXPECT_FALSE(queue.select("2", 4));  // past the end
  EXPECT_FALSE(queue.select("2", -1));
  EXPECT_EQ(queue.index(), 0);

  EXPECT_TRUE(queue.select("1"));  // the current track again: no history
  EXPECT_EQ(queue.index(), 0);
  EXPECT_TRUE(queue.select("1", 2));
  EXPECT_TRUE(queue.select("1"));  // the current occurrence, not the first
  EXPECT_EQ(queue.index(), 2);
  EXPECT_TRUE(queue.select("3", std::nullopt, false));  // not remembered
  EXPECT_EQ(queue.index(), 3);
  // Leaving 0 was remembered and leaving 2 was not, so the walk goes straight from 3 to 0 and ends
  // there, as repeat is "off".
  EXPECT_EQ(backWalk(queue), (std::vector<std::int64_t>{0}));

  // Unlike the refusals above, a failed search without a position clears the current track.
  EXPECT_FALSE(queue.select("9"));  // unknown id: no current track, history kept
  EXPECT_EQ(queue.index(), -1);
  EXPECT_EQ(queue.current(), std::nullopt);
  EXPECT_EQ(backWalk(queue), (std::vector<std::int64_t>{0}));
}

TEST(QueuePolicy, HistoryKeepsTheLatest200Positions) {
  // From position 2, alternate between 0 and 1: the first entry remembered
  // is 2, every later one 0 or 1.
  const auto after = [](int selections) {
    QueuePolicy queue = configured(numbered(3), 2);
    // Every turn changes the position and so adds one entry: turn 0 leaves 2, turn 1 leaves 0,
    // turn 2 leaves 1, and so on.
    for (int i = 0; i < selections; ++i) EXPECT_TRUE(queue.select(std::to_string(i % 2 + 1), i % 2));
    return backWalk(queue);
  };
  const std::vector<std::int64_t> full = after(200);
  ASSERT_EQ(full.size(), 202u);  // 200 entries, the oldest being 2, then 1 and 0
  // The walk runs from the newest entry to the oldest, so the 200th position visited is the first
  // one remembered.
  EXPECT_EQ(full[199], 2);

  // One more selection makes 201 entries, and the oldest has to go. What remains ends with 0,
  // where a walk without repeat stops.
  const std::vector<std::int64_t> over = after(201);
  ASSERT_EQ(over.size(), 200u);  // the 2 dropped out; from 0 there is nothing before
  for (std::int64_t position : over) EXPECT_NE(position, 2);
}

// One call of step() and the position expected after it. `automatic` stands for a track that ended
// by itself rather than a user's step, and `random` matters only for shuffled jumps.
struct Step {
  std::int64_t direction;
  bool automatic;
  double random;
  std::optional<std::int64_t> want;  // nothing: no track in that direction
};

// The steps run in order on one queue, so inserting or removing one changes the history that later
// steps see.
struct Scenario {
  const char* name;
  int count;
  std::int64_t start;
  std::string repeat;
  bool shuffle;
  std::vector<Step> steps;
};

constexpr std::int64_t kBack = -1;
constexpr std::int64_t kForward = 1;

void play(const Scenario& s) {
  SCOPED_TRACE(s.name);
  QueuePolicy queue = configured(numbered(s.count), s.start, s.repeat, s.shuffle);
  int n = 0;
  for (const Step& step : s.steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    // Kept because a step that finds no track must leave the position where it was.
    const std::int64_t before = queue.index();
    const std::optional<SavedTrack> got = queue.step(step.direction, step.automatic, step.random);
    if (step.want) {
      // An ASSERT returns from play() at once, which protects the access to `got` below and ends
      // this scenario while the others still run.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(queue.index(), *step.want);
      // The returned track must be the one at the new position; numbered() gives position 2 the id
      // "3".
      EXPECT_EQ(got->id(), std::to_string(*step.want + 1));
    } else {
      EXPECT_EQ(got, std::nullopt);
      EXPECT_EQ(queue.index(), before);
    }
  }
}

// Going back uses the history first and then the previous position, and leaves no history itself:
// in the "all" scenario two steps back from 2 reach 1 and then 0, not 2 again.
TEST(QueuePolicy, StepsWithRepeatModes) {
  const Scenario kScenarios[] = {
      {"off: forward to the end, back through the history",
       3,
       0,
       "off",
       false,
       {{kForward, false, 0, 1},
        {kForward, false, 0, 2},
        {kForward, false, 0, std::nullopt},
        {kForward, true, 0, std::nullopt},
        {kBack, false, 0, 1},
        {kBack, false, 0, 0},
        {kBack, false, 0, std::nullopt}}},
      {"all: wraps both ways",
       3,
       2,
       "all",
       false,
       {{kForward, true, 0, 0},
        {kBack, false, 0, 2},  // the history entry
        {kBack, false, 0, 1},
        {kBack, false, 0, 0},
        {kBack, false, 0, 2}}},  // from the first to the last
      {"one: the end repeats the track, user steps move like off",
       3,
       1,
       "one",
       false,
       {{kForward, true, 0, 1},
        {kBack, true, 0, 1},  // automatic wins over direction
        {kBack, false, 0, 0},  // the repeats left no history
        {kForward, false, 0, 1},
        {kForward, false, 0, 2},
        {kForward, false, 0, std::nullopt}}},
      {"no current track: forward starts at the first, back only with all",
       3,
       -1,
       "off",
       false,
       {{kBack, false, 0, std::nullopt}, {kForward, true, 0, 0}}},
      {"no current track, all: back goes to the last", 3, -1, "all", false, {{kBack, false, 0, 2}}},
      {"one without current track: the end plays the first", 3, -1, "one", false, {{kForward, true, 0, 0}}},
      {"direction 0 counts as forward", 3, 0, "off", false, {{0, false, 0, 1}, {kBack, false, 0, 0}}},
      {"large directions", 3, 1, "off", false, {{INT64_MAX, false, 0, 2}, {INT64_MIN, false, 0, 1}}},
      {"single track, all: forward restarts it", 1, 0, "all", false, {{kForward, false, 0, 0}, {kBack, false, 0, 0}}},
  };
  for (const Scenario& s : kScenarios) play(s);
}

// The new position is current + 1 + floor(random * (count - 1)), modulo the count. The offset lies
// between 1 and count - 1, so it cannot lead back to the start. A missing current track counts as
// position 0 here, which is why the first jump never picks 0.
TEST(QueuePolicy, ShuffleJumpsByTheRandomNumberAndNeverStays) {
  // In the four-track scenario the steps back return to 2, so every jump starts from the same
  // place. An unlimited random 1 would give 3 + 3 = 6, modulo 4 = 2, the current track; that is
  // why it is lowered to 0.999999.
  const Scenario kScenarios[] = {
      {"two tracks: always the other one",
       2,
       0,
       "off",
       true,
       {{kForward, false, 0, 1}, {kForward, false, 0.999999, 0}, {kForward, true, 0.5, 1}, {kForward, false, 1, 0}}},
      {"four tracks from 2: random chooses the offset",
       4,
       2,
       "off",
       true,
       {{kForward, false, 0, 3},
        {kBack, false, 0, 2},
        {kForward, false, 0.999999, 1},  // 3 + floor(2.999997) = 5, modulo 4
        {kBack, false, 0, 2},
        {kForward, false, 0.5, 0},  // 3 + floor(1.5) = 4, modulo 4
        {kBack, false, 0, 2},
        {kForward, false, 1, 1},  // 1 counts as 0.999999
        {kBack, false, 0, 2},
        {kForward, false, 7.5, 1},
        {kBack, false, 0, 2},
        {kForward, false, kInf, 3},  // not finite counts as 0
        {kBack, false, 0, 2},
        {kForward, false, -kInf, 3},
        {kBack, false, 0, 2},
        {kForward, false, kNaN, 3},
        {kBack, false, 0, 2},
        {kForward, false, -0.5, 3}}},  // negative counts as 0
      {"no current track: the first jump never picks position 0",
       4,
       -1,
       "off",
       true,
       {{kForward, false, 0, 1}}},
      {"no current track, largest random", 4, -1, "off", true, {{kForward, false, 0.999999, 3}}},
      {"repeat off does not end a shuffled queue", 3, 2, "off", true, {{kForward, false, 0, 0}}},
      {"back after shuffled jumps retraces them",
       5,
       0,
       "off",
       true,
       {{kForward, false, 0.5, 3},  // 1 + floor(2)
        {kForward, false, 0.3, 0},  // 4 + floor(1.2) = 5, modulo 5
        {kForward, false, 0.9, 4},  // 1 + floor(3.6)
        {kBack, false, 0, 0},
        {kBack, false, 0, 3},
        {kBack, false, 0, 0},
        {kBack, false, 0, std::nullopt}}},
      {"one track: like no shuffle", 1, 0, "off", true, {{kForward, false, 0.7, std::nullopt}}},
      {"one track, all: restarts it", 1, 0, "all", true, {{kForward, false, 0.7, 0}}},
      {"one with shuffle: the end still repeats", 4, 2, "one", true, {{kForward, true, 0.9, 2}}},
  };
  for (const Scenario& s : kScenarios) play(s);
}

// The numbers drawn are unknown here, so the checks are those that hold for whatever is drawn: the
// step succeeds, moves, and stays in range.
TEST(QueuePolicy, DefaultRandomNeverStaysOnTheCurrentTrack) {
  QueuePolicy pair = configured(numbered(2), 0, "off", true);
  for (int i = 0; i < 20; ++i) {
    const std::int64_t before = pair.index();
    ASSERT_TRUE(pair.step(kForward, false).has_value());
    // With two tracks the other one is the sole choice, so the result is exact even with an
    // unknown number.
    EXPECT_EQ(pair.index(), 1 - before);
  }
  QueuePolicy five = configured(numbered(5), 0, "off", true);
  for (int i = 0; i < 200; ++i) {
    const std::int64_t before = five.index();
    ASSERT_TRUE(five.step(kForward, false).has_value());
    EXPECT_NE(five.index(), before);
    EXPECT_GE(five.index(), 0);
    EXPECT_LT(five.index(), 5);
  }
}

}  // namespace
}  // namespace harmonova
