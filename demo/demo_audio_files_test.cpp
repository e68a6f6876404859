// The demo's tracks are made once into their cache folder as MP3 files that
// the program's own file reader (GStreamer's discoverer, as the player reads
// a download) sees with their length, title and artist, and a later start
// reuses them as they are.
#include "demo/demo_audio_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/linux/glib_main_loop.h"
#include "platform/linux/gstreamer/gstreamer_file_assets.h"
#include "testing/temporary_directory.h"

namespace harmonova {
namespace {

using namespace std::chrono_literals;

struct Read {
  double duration = 0;
  std::map<MetadataItem::Key, std::string> tags;
};

Task<Read> read(std::shared_ptr<FileAsset> asset) {
  Read out;
  out.duration = co_await asset->loadDuration();
  for (const std::shared_ptr<MetadataItem>& item : co_await asset->loadCommonMetadata()) {
    if (std::optional<std::string> value = co_await item->loadStringValue()) out.tags[item->commonKey()] = *value;
  }
  co_return out;
}

TEST(DemoAudioFiles, MakesEachTrackOnceAsATaggedMp3AndReusesIt) {
  testing::TemporaryDirectory cache;
  std::ofstream(cache.path() / ".making-abc123") << "left by a run that was stopped";
  std::map<std::string, std::filesystem::file_time_type> made;
  {
    DemoAudioFiles files(cache.path());
    files.wait();
    EXPECT_FALSE(std::filesystem::exists(cache.path() / ".making-abc123"));
    GLibMainLoop loop;
    DiscovererFileAssets assets;
    for (const DemoTrack& track : DemoCatalog::tracks()) {
      SCOPED_TRACE(track.title);
      ASSERT_EQ(files.state(track), DemoAudioFiles::State::ready);
      const std::optional<std::filesystem::path> file = files.file(track);
      ASSERT_TRUE(file);
      EXPECT_EQ(cache.read(*file).substr(0, 3), "ID3");
      TaskHandle<Read> reading = spawn(loop, read(assets.open(*file)));
      ASSERT_TRUE(loop.runUntil([&] { return reading.done(); }, 20s));
      const Read got = reading.result();
      // The encoder adds at most a frame or two of padding.
      EXPECT_NEAR(got.duration, track.piece.seconds, 0.1);
      EXPECT_EQ(got.tags.at(MetadataItem::Key::title), track.title);
      EXPECT_EQ(got.tags.at(MetadataItem::Key::artist), track.artist);
      made[track.id] = std::filesystem::last_write_time(*file);
    }
  }
  // Nothing is left of the making but the files, and a second start finds
  // them all ready at once, untouched.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.path()), std::filesystem::directory_iterator()),
            std::ptrdiff_t(DemoCatalog::tracks().size()));
  DemoAudioFiles again(cache.path());
  for (const DemoTrack& track : DemoCatalog::tracks()) {
    EXPECT_EQ(again.state(track), DemoAudioFiles::State::ready) << track.title;
    EXPECT_EQ(std::filesystem::last_write_time(*again.file(track)), made[track.id]) << track.title;
  }
}

}  // namespace
}  // namespace harmonova
