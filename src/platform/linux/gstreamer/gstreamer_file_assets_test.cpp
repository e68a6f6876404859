/*
 * Drives the file assets through a real main loop and real files. readAll() performs every kind of
 * load in turn as one task, and each test spawns it and runs the loop until the task is done, then
 * looks at its result or the exception it ended with.
 */
#include "platform/linux/gstreamer/gstreamer_file_assets.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/linux/glib_main_loop.h"
#include "runtime/task.h"
#include "testing/linux/audio_fixtures.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

struct Read {
  bool playable = false;
  double duration = 0;
  std::size_t tracks = 0;
  std::vector<std::pair<MetadataItem::Key, std::string>> metadata;
};

// The asset is taken by value so the coroutine keeps it alive while suspended; callers pass a
// temporary.
Task<Read> readAll(std::shared_ptr<FileAsset> asset) {
  Read r;
  r.playable = co_await asset->loadPlayable();
  r.duration = co_await asset->loadDuration();
  r.tracks = (co_await asset->loadAudioTracks()).size();
  for (const auto& item : co_await asset->loadCommonMetadata()) {
    // The marker makes a missing value differ from an empty one.
    r.metadata.emplace_back(item->commonKey(), (co_await item->loadStringValue()).value_or("<none>"));
  }
  co_return r;
}

TEST(DiscovererFileAssets, ReadsPlayabilityDurationTracksAndTags) {
  testing::TemporaryDirectory dir;
  const auto tagged = testing::writeToneFile(dir.path() / "tagged.mp3",
                                             {.seconds = 2, .title = "Песня", .artist = "Артист"});
  const auto junk = dir.write("junk.mp3", std::string(5000, 'x'));
  GLibMainLoop loop;
  DiscovererFileAssets assets;

  TaskHandle<Read> good = spawn(loop, readAll(assets.open(tagged)));
  // The 20 s limit is above the discovery's own 10 s, so a stuck discovery should end by itself
  // before the test gives up.
  ASSERT_TRUE(loop.runUntil([&] { return good.done(); }, 20s));
  const Read r = good.result();
  EXPECT_TRUE(r.playable);
  // MP3 audio comes in whole frames with padding, so the length is only near 2 s.
  EXPECT_NEAR(r.duration, 2.0, 0.1);
  EXPECT_EQ(r.tracks, 1u);
  // Order matters in this comparison: the asset adds the title before the artist.
  EXPECT_EQ(r.metadata, (std::vector<std::pair<MetadataItem::Key, std::string>>{
                            {MetadataItem::Key::title, "Песня"}, {MetadataItem::Key::artist, "Артист"}}));

  // Readable but no audio GStreamer knows: not playable, nothing else.
  TaskHandle<Read> bad = spawn(loop, readAll(assets.open(junk)));
  ASSERT_TRUE(loop.runUntil([&] { return bad.done(); }, 20s));
  EXPECT_FALSE(bad.result().playable);
  // NaN is not equal to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(bad.result().duration));
  EXPECT_EQ(bad.result().tracks, 0u);
  EXPECT_TRUE(bad.result().metadata.empty());

  // Not readable at all: the loads throw.
  TaskHandle<Read> missing = spawn(loop, readAll(assets.open(dir.path() / "missing.mp3")));
  // A task that ended by throwing is done too; the exception comes out of result().
  ASSERT_TRUE(loop.runUntil([&] { return missing.done(); }, 20s));
  EXPECT_THROW(missing.result(), std::runtime_error);
}

TEST(DiscovererFileAssets, CancelLoadingEndsThePendingLoadsOnly) {
  testing::TemporaryDirectory dir;
  const auto file = testing::writeToneFile(dir.path() / "tone.mp3", {.seconds = 1});
  GLibMainLoop loop;
  DiscovererFileAssets assets;
  std::shared_ptr<FileAsset> asset = assets.open(file);
  TaskHandle<Read> pending = spawn(loop, readAll(asset));
  // Posted after the spawn, so the cancel runs inside the loop while the first load is still
  // waiting for its discovery.
  loop.post([asset] { asset->cancelLoading(); });
  ASSERT_TRUE(loop.runUntil([&] { return pending.done(); }, 20s));
  EXPECT_THROW(pending.result(), CancellationError);

  // Uses the same asset on purpose: the cancel must not stick to it, and the finding stored by the
  // cancelled load can answer this one.
  TaskHandle<Read> later = spawn(loop, readAll(asset));
  ASSERT_TRUE(loop.runUntil([&] { return later.done(); }, 20s));
  EXPECT_TRUE(later.result().playable);
}

}  // namespace
}  // namespace harmonova
