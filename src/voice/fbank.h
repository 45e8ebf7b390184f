// Log mel filterbank features of 16 kHz mono audio: one row of 80 values for
// every 25 ms window, windows 10 ms apart, each column's mean removed over
// the stretch. These rows are what the speaker model reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tv::voice {

inline constexpr std::size_t FBANK_BINS = 80;
inline constexpr std::size_t kFrameLength = 400;
inline constexpr std::size_t kFrameShift = 160;

struct MelFilter {
  std::uint32_t first_bin = 0;
  std::vector<double> weights;  // bins first_bin, first_bin + 1, ...
};

struct FbankTables {
  std::vector<double> window;                       // 400 values
  std::vector<MelFilter> filters;                   // 80, rising frequency
  std::vector<std::pair<double, double>> twiddles;  // 256 (cos, sin)
  std::vector<double> stage_re, stage_im;           // the half-size transform's, by stage
};

// The process-wide tables, built on first use.
const FbankTables& fbank_tables();
std::vector<MelFilter> build_mel_filters();

// Frames that fit in n samples (0 below one window).
std::size_t fbank_frame_count(std::size_t n);

// frames × 80 values, row after row. Never fails.
std::vector<float> compute_fbank(const float* samples, std::size_t n);

}  // namespace tv::voice
