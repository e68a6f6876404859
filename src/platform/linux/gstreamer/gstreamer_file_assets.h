// DiscovererFileAssets: FileAssets read with GStreamer's discoverer.
//
// An asset's first load runs one discovery of the file on a worker thread
// (10 s at most); every load of the asset and of its metadata items answers
// from that one result. A file that cannot be opened for reading makes the
// loads throw; a readable file GStreamer cannot play is not playable, with no
// duration (NaN), no tracks and no metadata. Title and artist come from the
// file's tags. cancelLoading() (any thread) makes the loads pending at that
// moment end with CancellationError once the discovery returns; later loads
// are not affected. Main loop only otherwise.
#pragma once

#include "platform/file_asset.h"

namespace harmonova {

class DiscovererFileAssets final : public FileAssets {
 public:
  [[nodiscard]] std::shared_ptr<FileAsset> open(const std::filesystem::path& path) override;
};

}  // namespace harmonova
