// FileAsset: what the media framework can tell about one audio file on disk:
// whether it plays, how long it is, its audio tracks and its common metadata
// (title, artist). Every property is loaded asynchronously.
//
// Opened by FileAssets::open(); the caller owns the asset. Loads start when
// awaited and always finish on a later main loop turn; cancelling the awaiting
// task abandons the load with CancellationError. cancelLoading() abandons every
// load pending at that moment the same way; it may be called from any thread.
// A file that cannot be read makes a load throw another exception. Main loop
// only otherwise.
//
// On Linux an asset is read with GStreamer's discoverer.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_mix.h"
#include "runtime/task.h"

namespace harmonova {

// One entry of an asset's common metadata.
class MetadataItem {
 public:
  // The common keys the application reads; everything else is `other`.
  enum class Key { title, artist, other };

  virtual ~MetadataItem() = default;

  [[nodiscard]] virtual Key commonKey() const = 0;

  // The value as text, or nothing when it has no text form.
  [[nodiscard]] virtual Task<std::optional<std::string>> loadStringValue() = 0;
};

class FileAsset {
 public:
  virtual ~FileAsset() = default;

  // Whether the framework can play the file.
  [[nodiscard]] virtual Task<bool> loadPlayable() = 0;
  // Seconds; NaN when the file has no known duration.
  [[nodiscard]] virtual Task<double> loadDuration() = 0;
  // The audio tracks, in the file's order (empty when there is none).
  [[nodiscard]] virtual Task<std::vector<std::shared_ptr<AudioTrack>>> loadAudioTracks() = 0;
  // The common metadata, in the file's order.
  [[nodiscard]] virtual Task<std::vector<std::shared_ptr<MetadataItem>>> loadCommonMetadata() = 0;

  // Abandons every pending load (of the asset and of its metadata items). Any
  // thread.
  virtual void cancelLoading() = 0;
};

class FileAssets {
 public:
  virtual ~FileAssets() = default;

  // An asset for the file at `path` (absolute). Nothing is read until a load.
  [[nodiscard]] virtual std::shared_ptr<FileAsset> open(const std::filesystem::path& path) = 0;
};

}  // namespace harmonova
