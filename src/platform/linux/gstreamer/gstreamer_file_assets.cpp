/*
 * Answers questions about an audio file from a GStreamer discovery made on a worker thread. Each
 * load awaits result(), which runs discover() if nothing is stored yet, and store() then turns the
 * finding into track and metadata objects on the asset. Cancellation is a generation counter: a
 * load notes it at the start and throws if it has moved by the end.
 */
#include "platform/linux/gstreamer/gstreamer_file_assets.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/gstreamer/gstreamer_init.h"
#include "runtime/cancellation.h"
#include "runtime/run_on_worker.h"
#include "runtime/sleep.h"

namespace harmonova {
namespace {

// Bounds how long a worker can be held by a file the discoverer cannot settle.
constexpr GstClockTime kDiscoveryTimeout = 10 * GST_SECOND;

// What one discovery found.
struct Discovery {
  // The defaults describe a file that cannot be played, so discover() can return early at any step
  // without filling anything in.
  bool playable = false;
  double duration = std::numeric_limits<double>::quiet_NaN();
  int audioStreams = 0;
  std::optional<std::string> title;
  std::optional<std::string> artist;
};

using StreamListPtr = GOwned<GList, gst_discoverer_stream_info_list_free>;

// Null tags count as no tag, because a file or stream may carry no tag list. GStreamer hands out a
// copy of the text, which GCharPtr frees.
std::optional<std::string> tagText(const GstTagList* tags, const char* tag) {
  if (tags == nullptr) return std::nullopt;
  GCharPtr value;
  const bool found = gst_tag_list_get_string(tags, tag, outParam(value));
  if (!found || !value) return std::nullopt;
  return std::string(value.get());
}

// Worker thread. Throws when the file cannot be read at all.
Discovery discover(const std::filesystem::path& path) {
  // Opened only as a test and closed at once. It separates an unreadable file, which throws, from
  // a readable one GStreamer rejects, which both look like a failed discovery later.
  if (!std::ifstream(path, std::ios::binary)) throw std::runtime_error("the file cannot be read");
  ensureGStreamer();
  Discovery found;
  // GLib makes no URI from a relative path; the null result then leaves the file not playable.
  const GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  const GRef<GstDiscoverer> discoverer = GRef<GstDiscoverer>::adopt(gst_discoverer_new(kDiscoveryTimeout, nullptr));
  if (!uri || !discoverer) return found;
  const GRef<GstDiscovererInfo> info =
      GRef<GstDiscovererInfo>::adopt(gst_discoverer_discover_uri(discoverer.get(), uri.get(), nullptr));
  if (!info) return found;
  // A timeout, an error or a missing decoder all leave the defaults in place.
  if (gst_discoverer_info_get_result(info.get()) == GST_DISCOVERER_OK) {
    const StreamListPtr streams(gst_discoverer_info_get_audio_streams(info.get()));
    found.audioStreams = static_cast<int>(g_list_length(streams.get()));
    found.playable = found.audioStreams > 0;
    // The file's tags, then the first audio stream's (where a container keeps them).
    const GstTagList* tags = gst_discoverer_info_get_tags(info.get());
    const GstTagList* streamTags =
        streams ? gst_discoverer_stream_info_get_tags(static_cast<GstDiscovererStreamInfo*>(streams->data)) : nullptr;
    found.title = tagText(tags, GST_TAG_TITLE);
    if (!found.title) found.title = tagText(streamTags, GST_TAG_TITLE);
    found.artist = tagText(tags, GST_TAG_ARTIST);
    if (!found.artist) found.artist = tagText(streamTags, GST_TAG_ARTIST);
    const GstClockTime duration = gst_discoverer_info_get_duration(info.get());
    // Nanoseconds become seconds: 2500000000 gives 2.5. An unknown or zero length stays NaN.
    if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0) found.duration = static_cast<double>(duration) / GST_SECOND;
  }
  return found;
}

// Carries no data; only the number of tracks tells the caller something.
class DiscoveredTrack final : public AudioTrack {};

class DiscoveredMetadataItem final : public MetadataItem {
 public:
  DiscoveredMetadataItem(Key key, std::string value) : key_(key), value_(std::move(value)) {}
  [[nodiscard]] Key commonKey() const override { return key_; }
  [[nodiscard]] Task<std::optional<std::string>> loadStringValue() override {
    co_await sleep(Duration::zero());  // a later loop turn, as every load
    co_return value_;
  }

 private:
  const Key key_;
  const std::string value_;
};

// result() calls shared_from_this(), so an asset must be owned by a shared_ptr, as open() makes
// it.
class DiscovererFileAsset final : public FileAsset, public std::enable_shared_from_this<DiscovererFileAsset> {
 public:
  explicit DiscovererFileAsset(std::filesystem::path path) : path_(std::move(path)) {}

  Task<bool> loadPlayable() override { co_return (co_await result()).playable; }
  Task<double> loadDuration() override { co_return (co_await result()).duration; }
  Task<std::vector<std::shared_ptr<AudioTrack>>> loadAudioTracks() override {
    // The value is not needed here, but the wait is: tracks_ is filled only once result() has
    // returned.
    co_await result();
    co_return tracks_;
  }
  Task<std::vector<std::shared_ptr<MetadataItem>>> loadCommonMetadata() override {
    co_await result();
    co_return metadata_;
  }
  // Does not stop the worker; it only marks the loads already under way, which notice when they
  // resume.
  void cancelLoading() override { generation_.fetch_add(1); }

 private:
  // The one discovery, made by the first load that needs it. (No locals in
  // nested blocks and no captured objects across a co_await: g++ 12 destroys
  // those twice.)
  Task<Discovery> result() {
    // A load that starts at generation 0 throws if a cancel has made it 1 by the check below; a
    // load started after the cancel reads 1 and passes.
    const std::uint64_t generation = generation_.load();
    [[maybe_unused]] auto keepAlive = shared_from_this();
    if (!discovery_) {
      // path_ is const and the asset stays alive meanwhile: the worker may read it.
      store(co_await runOnWorker([this](const std::atomic<bool>&) { return discover(path_); }));
    } else {
      // A stored answer still gives up a loop turn, so a cancel can arrive before the check.
      co_await sleep(Duration::zero());
    }
    // Comes after store(), so a cancelled load still leaves its finding for later ones.
    if (generation_.load() != generation) throw CancellationError();
    co_return *discovery_;
  }

  void store(const Discovery& found) {
    // Loads that overlap before the first finding arrives may each bring one. The first is kept,
    // so tracks and metadata are not added twice.
    if (discovery_) return;
    discovery_ = found;
    for (int i = 0; i < found.audioStreams; ++i) tracks_.push_back(std::make_shared<DiscoveredTrack>());
    if (found.title) metadata_.push_back(std::make_shared<DiscoveredMetadataItem>(MetadataItem::Key::title, *found.title));
    if (found.artist) {
      metadata_.push_back(std::make_shared<DiscoveredMetadataItem>(MetadataItem::Key::artist, *found.artist));
    }
  }

  const std::filesystem::path path_;
  std::atomic<std::uint64_t> generation_{0};
  // Empty until a discovery returns; one that threw leaves it empty, and the next load tries
  // again.
  std::optional<Discovery> discovery_;
  std::vector<std::shared_ptr<AudioTrack>> tracks_;
  std::vector<std::shared_ptr<MetadataItem>> metadata_;
};

}  // namespace

// Does not touch the file, so a missing one shows only at the first load.
std::shared_ptr<FileAsset> DiscovererFileAssets::open(const std::filesystem::path& path) {
  return std::make_shared<DiscovererFileAsset>(path);
}

}  // namespace harmonova
