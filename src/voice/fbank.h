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
  std::vector<double> window;  // 400 values
  // The filters as bands: filter m weighs bins band_first[m] ... for
  // band_length[m] bins with the weights from band_offset[m] on.
  std::vector<std::uint32_t> band_first, band_length, band_offset;
  std::vector<float> band_weights;
  std::vector<double> split_re, split_im;  // e^(-2 pi i k / 512), k < 256
  std::vector<double> stage_re, stage_im;  // the half-size transform's, by stage
  std::vector<std::uint16_t> reversal;     // 8-bit reversal of 0 ... 255
};

// The process-wide tables, built on first use.
const FbankTables& fbank_tables();
std::vector<MelFilter> build_mel_filters();

// Frames that fit in n samples (0 below one window).
std::size_t fbank_frame_count(std::size_t n);

// frames × 80 values, row after row. Never fails.
std::vector<float> compute_fbank(const float* samples, std::size_t n);

}  // namespace tv::voice
