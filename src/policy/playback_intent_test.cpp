/*
 * Runs the playback record through sequences of calls and checks the play wish, the generation and
 * the returned results. Interruptions are covered by a table of scripted steps, since their
 * outcome depends on what happens between start and end. The remaining tests call the record
 * directly, including at the largest generation.
 */
#include "policy/playback_intent.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace harmonova {
namespace {

enum class Action { select, resume, pause, stop, interrupt, finish, finishWithoutResume };

struct Step {
  Action action;
  bool result = false;  // only for the two finishes
};

// Performs one step. Only the two finishing actions compare a result; the ticket from select() is
// dropped, as the table checks the generation at the end.
void apply(PlaybackIntent& intent, const Step& step) {
  switch (step.action) {
    case Action::select: intent.select(); break;
    case Action::resume: intent.resume(); break;
    case Action::pause: intent.pause(); break;
    case Action::stop: intent.stop(); break;
    case Action::interrupt: intent.interrupt(); break;
    case Action::finish: EXPECT_EQ(intent.finishInterruption(true), step.result); break;
    case Action::finishWithoutResume: EXPECT_EQ(intent.finishInterruption(false), step.result); break;
  }
}

TEST(PlaybackIntent, StartsIdle) {
  const PlaybackIntent intent;
  EXPECT_EQ(intent.generation(), 0);
  EXPECT_FALSE(intent.wantsPlay());
}

TEST(PlaybackIntent, InterruptionResumesOnlyWhenNothingHappenedMeanwhile) {
  using A = Action;
  struct Case {
    std::string name;
    std::vector<Step> steps;
    bool wantsPlay;
    std::int64_t generation;
  };
  // A false finish does not mean silence. In "selected meanwhile" generation 1 is remembered, the
  // second select() moves to 2 and forgets it, so finishing returns false while play stays wanted.
  const Case kCases[] = {
      {"plain interruption", {{A::select}, {A::interrupt}, {A::finish, true}}, true, 1},
      {"paused meanwhile", {{A::select}, {A::interrupt}, {A::pause}, {A::finish, false}}, false, 1},
      {"resumed meanwhile", {{A::select}, {A::interrupt}, {A::resume}, {A::finish, false}}, true, 1},
      {"selected meanwhile", {{A::select}, {A::interrupt}, {A::select}, {A::finish, false}}, true, 2},
      {"stopped meanwhile", {{A::select}, {A::interrupt}, {A::stop}, {A::finish, false}}, false, 2},
      {"not playing when interrupted", {{A::select}, {A::pause}, {A::interrupt}, {A::finish, false}}, false, 1},
      {"never played", {{A::interrupt}, {A::finish, false}}, false, 0},
      {"told not to resume, then the memory is gone",
       {{A::select}, {A::interrupt}, {A::finishWithoutResume, false}, {A::finish, false}},
       false,
       1},
      {"finished twice", {{A::select}, {A::interrupt}, {A::finish, true}, {A::finish, false}}, true, 1},
  };
  for (const Case& c : kCases) {
    // Names the row in failures reported from inside apply() too.
    SCOPED_TRACE(c.name);
    PlaybackIntent intent;
    for (const Step& s : c.steps) apply(intent, s);
    EXPECT_EQ(intent.wantsPlay(), c.wantsPlay);
    EXPECT_EQ(intent.generation(), c.generation);
  }
}

TEST(PlaybackIntent, GenerationGrowsBySelectAndStopOnly) {
  PlaybackIntent intent;
  EXPECT_EQ(intent.select(), 1);
  EXPECT_TRUE(intent.wantsPlay());
  intent.pause();
  intent.resume();
  intent.interrupt();
  EXPECT_EQ(intent.generation(), 1);
  intent.stop();
  EXPECT_EQ(intent.generation(), 2);
  EXPECT_FALSE(intent.wantsPlay());
  EXPECT_EQ(intent.select(), 3);
}

TEST(PlaybackIntent, EndedActsOnlyForTheCurrentPlayingGeneration) {
  PlaybackIntent intent;
  const std::int64_t first = intent.select();
  // Two starts give tickets 1 and 2, and only 2 is current.
  const std::int64_t second = intent.select();

  EXPECT_FALSE(intent.ended(first));  // a stale item of an earlier start
  EXPECT_TRUE(intent.wantsPlay());
  EXPECT_TRUE(intent.ended(second));
  EXPECT_FALSE(intent.wantsPlay());
  EXPECT_FALSE(intent.ended(second));  // already ended

  // Turns play on and off again without a new ticket, so the refusal below comes from the pause
  // and not from a stale generation.
  intent.resume();
  intent.pause();
  EXPECT_FALSE(intent.ended(second));  // paused
  EXPECT_EQ(intent.generation(), second);
}

TEST(PlaybackIntent, RefusesToPassTheLargestGeneration) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // One below the maximum leaves room for exactly one more start.
  PlaybackIntent intent(kMax - 1);
  EXPECT_EQ(intent.select(), kMax);
  // Leaves an interruption to be remembered, which resume() or pause() would clear if select() or
  // stop() got past the throw.
  intent.interrupt();

  EXPECT_THROW(intent.select(), std::overflow_error);
  EXPECT_THROW(intent.stop(), std::overflow_error);
  // Nothing changed: the same ticket, no play, the interruption still remembered.
  EXPECT_EQ(intent.generation(), kMax);
  EXPECT_FALSE(intent.wantsPlay());
  EXPECT_TRUE(intent.finishInterruption(true));
  // True only because finishing the interruption made play wanted again.
  EXPECT_TRUE(intent.ended(kMax));
}

TEST(PlaybackIntent, NegativeStartIsRaisedToZero) {
  EXPECT_EQ(PlaybackIntent(-5).generation(), 0);
  // Counting goes on from the raised 0, giving 1 and not -4.
  EXPECT_EQ(PlaybackIntent(-5).select(), 1);
}

}  // namespace
}  // namespace harmonova
