/*
 * Fills a cache folder with one MP3 for each catalog track, using a worker thread. The constructor
 * sweeps leftovers, records in the state map which files are present and only then starts the
 * worker. For each missing file the worker renders samples, runs them through a GStreamer pipeline
 * into a temporary file and renames that into place. The state map is the meeting point: the
 * worker writes outcomes under the mutex, while readers look them up or sleep until none is
 * pending.
 */
#include "demo/demo_audio_files.h"

#include <gst/gst.h>

#include <exception>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/temporary_file.h"
#include "demo/demo_music.h"
#include "platform/linux/glib/g_owned.h"
#include "platform/linux/glib/g_ref.h"
#include "platform/linux/gstreamer/gstreamer_init.h"

namespace harmonova {
namespace {

// Raised whenever the recipes or the encoding change.
constexpr const char* kRecipeVersion = "v1";
constexpr const char* kAlbum = "Harmonova: демо";

using Message = GOwned<GstMessage, gst_message_unref>;
using Buffer = GOwned<GstBuffer, gst_buffer_unref>;
// Shared by make() and the constructor's sweep, which deletes whatever starts with it. Finished
// names start with the track id, so the sweep passes them by.
constexpr std::string_view kPartPrefix = ".making-";

// Encodes `pcm` (DemoMusic's format) with the tags of `track` into `path`.
void encode(const std::vector<std::int16_t>& pcm, const DemoTrack& track, const std::filesystem::path& path) {
  ensureGStreamer();
  const std::string description =
      "appsrc name=src format=time caps=audio/x-raw,format=S16LE,layout=interleaved,rate=" +
      std::to_string(DemoMusic::kRate) + ",channels=" + std::to_string(DemoMusic::kChannels) +
      " ! audioconvert ! lamemp3enc target=bitrate bitrate=160 cbr=true ! id3v2mux name=tags"
      " ! filesink name=out";
  GErrorPtr error;
  GRef<GstElement> pipeline = GRef<GstElement>::adopt(gst_parse_launch(description.c_str(), outParam(error)));
  // gst_parse_launch can return a partly built pipeline and still set the error, so both are
  // checked.
  if (!pipeline || error) throw std::runtime_error("cannot build the encoder of the demo tracks");
  GRef<GstElement> out = GRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "out"));
  // Set as a property, not in the description, where spaces or quotes in the path would be parsed
  // as pipeline syntax.
  g_object_set(out.get(), "location", path.c_str(), nullptr);
  GRef<GstElement> tags = GRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "tags"));
  gst_tag_setter_add_tags(GST_TAG_SETTER(tags.get()), GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, track.title.c_str(),
                          GST_TAG_ARTIST, track.artist.c_str(), GST_TAG_ALBUM, kAlbum, nullptr);

  const std::size_t bytes = pcm.size() * sizeof(std::int16_t);
  Buffer buffer(gst_buffer_new_allocate(nullptr, bytes, nullptr));
  gst_buffer_fill(buffer.get(), 0, pcm.data(), bytes);
  GST_BUFFER_PTS(buffer.get()) = 0;
  // Samples are interleaved, so dividing by the channels gives frames: 8 samples in 2 channels are
  // 4 frames. The scaling helper avoids overflow in the multiplication by GST_SECOND.
  GST_BUFFER_DURATION(buffer.get()) =
      gst_util_uint64_scale(pcm.size() / DemoMusic::kChannels, GST_SECOND, DemoMusic::kRate);
  GRef<GstElement> source = GRef<GstElement>::adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
  GstFlowReturn flow = GST_FLOW_OK;
  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  // "push-buffer" takes its own reference.
  g_signal_emit_by_name(source.get(), "push-buffer", buffer.get(), &flow);
  // Without the end of stream the sink would never finish, and the wait below would run to its
  // 60-second limit.
  g_signal_emit_by_name(source.get(), "end-of-stream", &flow);

  GRef<GstBus> bus = GRef<GstBus>::adopt(gst_element_get_bus(pipeline.get()));
  Message done(gst_bus_timed_pop_filtered(bus.get(), 60 * GST_SECOND,
                                          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  // Stopping the pipeline closes the output file before the caller renames it, and happens on
  // failure too. A timeout leaves `done` null, hence the null test first.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  if (!done || GST_MESSAGE_TYPE(done.get()) != GST_MESSAGE_EOS) {
    throw std::runtime_error("cannot encode the demo track " + track.id);
  }
}

void make(const DemoTrack& track, const std::filesystem::path& target) {
  // Placed in the target's own folder so that the rename stays within one filesystem and readers
  // never see a half-written MP3 under the final name.
  TemporaryFile part(target.parent_path(), kPartPrefix);
  encode(DemoMusic::render(track.piece), track, part.path());
  const std::filesystem::path made = part.keep();
  std::error_code renamed;
  std::filesystem::rename(made, target, renamed);
  if (renamed) {
    std::filesystem::remove(made, renamed);
    throw std::system_error(renamed, "cannot put the demo track in place");
  }
}

}  // namespace

DemoAudioFiles::DemoAudioFiles(std::filesystem::path directory) : directory_(std::move(directory)) {
  std::filesystem::create_directories(directory_);
  // What a run that was stopped half-way left behind.
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
    std::error_code ignored;
    if (entry.path().filename().string().starts_with(kPartPrefix)) std::filesystem::remove(entry.path(), ignored);
  }
  for (const DemoTrack& track : DemoCatalog::tracks()) {
    std::error_code error;
    // On a missing file file_size returns the largest integer, which passes the first test, so the
    // error must be checked as well. An empty file counts as missing.
    const bool present = std::filesystem::file_size(pathOf(directory_, track), error) > 0 && !error;
    states_[track.id] = present ? State::ready : State::making;
  }
  // Started last: the loop above fills the map without the lock, which holds only while no other
  // thread exists.
  maker_ = std::thread([this] { makeMissing(); });
}

DemoAudioFiles::~DemoAudioFiles() {
  // The worker reads this flag between tracks, so the join can last as long as one track takes.
  stopping_ = true;
  maker_.join();
}

void DemoAudioFiles::makeMissing() {
  for (const DemoTrack& track : DemoCatalog::tracks()) {
    if (stopping_) return;
    if (state(track) != State::making) continue;
    State outcome = State::ready;
    try {
      // Runs without the mutex, so state() and file() answer during a long encoding.
      make(track, pathOf(directory_, track));
    } catch (const std::exception&) {
      // The track stays unavailable; the service says so when it is asked for.
      outcome = State::failed;
    }
    {
      std::lock_guard lock(mutex_);
      states_[track.id] = outcome;
    }
    changed_.notify_all();
  }
}

DemoAudioFiles::State DemoAudioFiles::state(const DemoTrack& track) const {
  std::lock_guard lock(mutex_);
  const auto found = states_.find(track.id);
  // A track the catalog doesn't hold reads as failed, so file() gives nothing for it.
  return found == states_.end() ? State::failed : found->second;
}

std::optional<std::filesystem::path> DemoAudioFiles::file(const DemoTrack& track) const {
  if (state(track) != State::ready) return std::nullopt;
  return pathOf(directory_, track);
}

void DemoAudioFiles::wait() const {
  std::unique_lock lock(mutex_);
  // Checked again after each track's notification; failed counts as finished, so one bad track
  // doesn't block the waiter.
  changed_.wait(lock, [this] {
    for (const auto& [id, state] : states_) {
      if (state == State::making) return false;
    }
    return true;
  });
}

std::filesystem::path DemoAudioFiles::pathOf(const std::filesystem::path& directory, const DemoTrack& track) {
  // Track 810001 becomes "810001-v1.mp3".
  return directory / (track.id + "-" + kRecipeVersion + ".mp3");
}

}  // namespace harmonova
