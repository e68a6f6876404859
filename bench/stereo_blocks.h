// The stereo signals every benchmark feeds its subject in blocks of 512 frames,
// and the loop that feeds them to the effects engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "DSP/dsp_core.h"

struct Stereo {
  std::vector<float> left, right;
};

constexpr std::uint32_t kBlock = 512;

// Processes consecutive blocks of `source` in place copies, from its start again
// at its end, for as long as `state` runs; returns the frames processed.
inline std::size_t processBlocks(benchmark::State& state, HNDSPEngine* engine, const Stereo& source) {
  std::vector<float> left(kBlock), right(kBlock);
  std::size_t offset = 0, frames = 0;
  for (auto _ : state) {
    if (offset + kBlock > source.left.size()) offset = 0;
    std::memcpy(left.data(), source.left.data() + offset, kBlock * sizeof(float));
    std::memcpy(right.data(), source.right.data() + offset, kBlock * sizeof(float));
    HNDSPProcess(engine, left.data(), right.data(), kBlock, 1);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    offset += kBlock;
    frames += kBlock;
  }
  return frames;
}
