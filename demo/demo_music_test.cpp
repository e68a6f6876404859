// The demo's pieces are real music for a listener's purposes: each fills its
// length with sound that moves (beats and notes, not a steady tone), never
// clips, differs from the others, and comes out the same every time, so that
// a cached file stays right.
#include "demo/demo_music.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "demo/demo_catalog.h"

namespace harmonova {
namespace {

// Root mean square of 16-bit samples, as a share of full scale.
double rms(const std::int16_t* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / double(count)) / 32768;
}

TEST(DemoMusic, EveryTrackIsAPieceOfItsLengthThatMovesAndNeverClips) {
  std::vector<std::vector<std::int16_t>> pieces;
  for (const DemoTrack& track : DemoCatalog::tracks()) {
    SCOPED_TRACE(track.title);
    EXPECT_GE(track.piece.seconds, 20);
    EXPECT_LE(track.piece.seconds, 40);
    std::vector<std::int16_t> pcm = DemoMusic::render(track.piece);
    ASSERT_EQ(pcm.size(), std::size_t(track.piece.seconds * DemoMusic::kRate) * DemoMusic::kChannels);
    // The soft limit stays below full scale.
    const auto peak = std::abs(*std::max_element(
        pcm.begin(), pcm.end(), [](std::int16_t a, std::int16_t b) { return std::abs(int(a)) < std::abs(int(b)); }));
    EXPECT_LT(peak, 32000);
    EXPECT_GT(rms(pcm.data(), pcm.size()), 0.03);

    // Loudness over 50 ms windows of the middle: notes and beats come and go.
    const std::size_t window = DemoMusic::kRate / 20 * DemoMusic::kChannels;
    std::vector<double> levels;
    for (std::size_t at = pcm.size() / 4; at + window < pcm.size() * 3 / 4; at += window) {
      levels.push_back(rms(pcm.data() + at, window));
    }
    const auto [quiet, loud] = std::minmax_element(levels.begin(), levels.end());
    EXPECT_GT(*loud, 1.5 * *quiet);
    pieces.push_back(std::move(pcm));
  }
  for (std::size_t a = 0; a < pieces.size(); ++a) {
    for (std::size_t b = a + 1; b < pieces.size(); ++b) {
      const std::size_t n = std::min(pieces[a].size(), pieces[b].size());
      EXPECT_FALSE(std::equal(pieces[a].begin(), pieces[a].begin() + std::ptrdiff_t(n), pieces[b].begin()))
          << a << " and " << b;
    }
  }
  EXPECT_EQ(DemoMusic::render(DemoCatalog::tracks()[0].piece), pieces[0]);
}

}  // namespace
}  // namespace harmonova
