// Converts a stream of mono float samples from a capture device's rate to
// another rate (16 kHz here), one chunk at a time as the device delivers
// them. A windowed-sinc filter (Kaiser window, beta 6) whose taps are
// tabulated 128 times per input sample and interpolated linearly; a history
// of input samples spans chunk borders, so how the input is cut into chunks
// never changes the output.
//
// One instance per capture stream; used by one thread at a time. The
// conversion allocates only its output and the growth of the history (and
// not its output when the caller hands in a vector to reuse).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tv {

struct Resampler {
  std::vector<float> table;    // tap values every 1/128 of an input sample, from distance 0
  std::vector<float> history;  // input kept for outputs still to come; [0] is history_start
  std::uint64_t in_rate = 1;
  std::uint64_t out_rate = 1;
  double half_width = 0;           // filter half-width in input samples
  std::int64_t history_start = 0;  // input position of history[0]; the first input is 0
  std::uint64_t produced = 0;      // outputs returned since construction
  // When the input rate is a whole multiple of the output rate (48 kHz, 96
  // kHz to 16 kHz) every output sits on an input sample and uses the same
  // taps: they are kept here once, giving the same values faster.
  std::vector<float> kernel;
  std::vector<float> phases;  // scratch of the whole-ratio path, kept to reuse its memory
};

// A rate of 0 counts as 1. Never fails.
Resampler new_resampler(std::uint32_t in_rate, std::uint32_t out_rate);

// Takes the next chunk (any length) and returns every output sample that the
// input seen so far fully determines. Equal rates copy.
std::vector<float> resample_chunk(Resampler& r, std::span<const float> samples);
// The same into `out` (cleared first), whose memory is reused from one chunk
// to the next: a capture thread converting a buffer every few milliseconds
// then allocates nothing once the sizes have settled.
void resample_chunk_into(Resampler& r, std::span<const float> samples, std::vector<float>& out);

}  // namespace tv
