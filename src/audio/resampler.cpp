#include "audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace tv {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr double kKaiserBeta = 6.0;
constexpr double kTableSteps = 128.0;

// Modified Bessel function of the first kind, order 0, from q = (z/2)^2.
double bessel_i0_from_q(double q) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k <= 49; ++k) {
    term = q / (static_cast<double>(k) * k) * term;
    sum += term;
    if (term < sum * 1e-12) break;
  }
  return sum;
}

double tap(double x, double half_width, double cutoff, double i0_beta) {
  if (x >= half_width) return 0.0;
  double r = x / half_width;
  double arg = kKaiserBeta * std::sqrt(1.0 - r * r);
  double w = bessel_i0_from_q(arg * arg * 0.25) / i0_beta;
  double h = cutoff;
  double px = x * cutoff;
  if (std::fabs(px) >= 1e-12) {
    double a = std::numbers::pi * px;
    h = cutoff * std::sin(a) / a;
  }
  return w * h;
}

// Saturating conversions of a finite-or-not double to an integer type.
std::int64_t to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::size_t to_size(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

}  // namespace

Resampler new_resampler(std::uint32_t in_rate, std::uint32_t out_rate) {
  Resampler r;
  r.in_rate = in_rate == 0 ? 1 : in_rate;
  r.out_rate = out_rate == 0 ? 1 : out_rate;
  double ratio = std::min(static_cast<double>(r.out_rate) / static_cast<double>(r.in_rate), 1.0);
  r.half_width = 29.0 / ratio;
  double cutoff = 0.9375 * ratio;
  double i0_beta = bessel_i0_from_q(9.0);
  std::size_t n = to_size(std::ceil(r.half_width * kTableSteps)) + 2;
  r.table.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    r.table[i] = static_cast<float>(
        tap(static_cast<double>(i) / kTableSteps, r.half_width, cutoff, i0_beta));
  auto hist = to_size(std::ceil(r.half_width));
  r.history.assign(hist, 0.0f);
  r.history_start = -static_cast<std::int64_t>(hist);

  // A whole ratio: output t sits on input step * t, so |u - j| * 128 is a
  // whole table index, the interpolation weight is 0 and every output uses
  // the taps table[128 * |k - hw|] for k = 0 .. 2 hw.
  if (r.in_rate > r.out_rate && r.in_rate % r.out_rate == 0) {
    auto hw = static_cast<std::size_t>(r.half_width);
    r.kernel.resize(2 * hw + 1);
    for (std::size_t k = 0; k < r.kernel.size(); ++k) {
      std::size_t idx = (k > hw ? k - hw : hw - k) * 128;
      r.kernel[k] = idx + 1 < n ? r.table[idx] : 0.0f;
    }
  }
  return r;
}

namespace {

// The whole-ratio case of resample_chunk. Each output's taps are summed in
// the same order and float arithmetic as the general loop, so the values are
// the same bit for bit. Output t reads inputs step * t - hw + k, so for a
// fixed tap k the inputs of consecutive outputs lie step apart: the history
// is first split into its step phases, which makes them neighbours, and
// 32 outputs are then summed side by side in vector registers with plain
// loads.
typedef float Lanes8 __attribute__((vector_size(32)));
// The same lanes at any float's address (the history has no alignment).
// Values of these types never cross a call: without AVX their passing
// convention differs between builds.
typedef float Lanes8Unaligned __attribute__((vector_size(32), aligned(4)));

constexpr std::size_t kLanes = 32;

// kLanes outputs from the phase-split history: output m of the block, tap k,
// reads phases[ph(k) * stride + i(k) + m]. Built twice: for AVX, where one
// register holds eight lanes, and for the baseline. Neither contracts a
// multiply and an add, so both give the general loop's values.
__attribute__((target_clones("avx", "default"))) void sum_block(const float* phases,
                                                                std::size_t stride,
                                                                std::size_t step, std::size_t base,
                                                                const float* kernel,
                                                                std::size_t taps, float* out) {
  Lanes8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
  std::size_t ph = base % step, i = base / step;
  for (std::size_t k = 0; k < taps; ++k) {
    const float* p = phases + ph * stride + i;
    const float c = kernel[k];
    a0 += *reinterpret_cast<const Lanes8Unaligned*>(p) * c;
    a1 += *reinterpret_cast<const Lanes8Unaligned*>(p + 8) * c;
    a2 += *reinterpret_cast<const Lanes8Unaligned*>(p + 16) * c;
    a3 += *reinterpret_cast<const Lanes8Unaligned*>(p + 24) * c;
    if (++ph == step) {
      ph = 0;
      ++i;
    }
  }
  *reinterpret_cast<Lanes8Unaligned*>(out) = a0;
  *reinterpret_cast<Lanes8Unaligned*>(out + 8) = a1;
  *reinterpret_cast<Lanes8Unaligned*>(out + 16) = a2;
  *reinterpret_cast<Lanes8Unaligned*>(out + 24) = a3;
}

void resample_whole_ratio(Resampler& r, std::vector<float>& out) {
  const std::uint64_t step = r.in_rate / r.out_rate;
  const std::size_t taps = r.kernel.size();
  const auto hw = static_cast<std::int64_t>(taps / 2);
  const std::int64_t hist_end = r.history_start + static_cast<std::int64_t>(r.history.size());
  const float* kernel = r.kernel.data();
  const float* hist = r.history.data();

  auto first_of = [&](std::uint64_t t) { return static_cast<std::int64_t>(step * t) - hw; };
  // Outputs whose last tap has arrived: step * t + hw < hist_end.
  std::uint64_t available = 0;
  if (hist_end - 1 - hw >= static_cast<std::int64_t>(step * r.produced))
    available = (static_cast<std::uint64_t>(hist_end - 1 - hw) - step * r.produced) / step + 1;

  std::uint64_t done = 0;
  const std::size_t out_start = out.size();
  out.resize(out_start + available);
  if (available >= kLanes) {
    // phases[ph * stride + i] = hist[step * i + ph]
    const std::size_t n = r.history.size();
    const std::size_t stride = n / step + 1;
    r.phases.resize(step * stride);
    float* phases = r.phases.data();
    for (std::size_t ph = 0; ph < step; ++ph)
      for (std::size_t i = 0, j = ph; j < n; ++i, j += step) phases[ph * stride + i] = hist[j];
    for (; done + kLanes <= available; done += kLanes) {
      const auto base = static_cast<std::size_t>(first_of(r.produced + done) - r.history_start);
      sum_block(phases, stride, step, base, kernel, taps, out.data() + out_start + done);
    }
  }
  for (; done < available; ++done) {
    const float* p = hist + (first_of(r.produced + done) - r.history_start);
    float sum = 0.0f;
    for (std::size_t k = 0; k < taps; ++k) sum += p[k] * kernel[k];
    out[out_start + done] = sum;
  }
  r.produced += available;

  std::int64_t k = first_of(r.produced) - r.history_start;
  k = std::clamp<std::int64_t>(k, 0, static_cast<std::int64_t>(r.history.size()));
  r.history.erase(r.history.begin(), r.history.begin() + k);
  r.history_start += k;
}

}  // namespace

std::vector<float> resample_chunk(Resampler& r, std::span<const float> samples) {
  std::vector<float> out;
  resample_chunk_into(r, samples, out);
  return out;
}

void resample_chunk_into(Resampler& r, std::span<const float> samples, std::vector<float>& out) {
  out.clear();
  if (r.in_rate == r.out_rate) {
    out.assign(samples.begin(), samples.end());
    return;
  }

  out.reserve(samples.size() * r.out_rate / r.in_rate + 1);
  r.history.insert(r.history.end(), samples.begin(), samples.end());
  if (!r.kernel.empty()) {
    resample_whole_ratio(r, out);
    return;
  }

  const std::size_t table_len = r.table.size();
  const float* table = r.table.data();
  const float* hist = r.history.data();
  const std::int64_t hist_end = r.history_start + static_cast<std::int64_t>(r.history.size());
  std::int64_t first = r.history_start;

  for (;;) {
    const std::uint64_t t = r.produced;
    // Exact position of output t on the input timeline: in_rate * t / out_rate
    // (128-bit, so a stream of any length never wraps).
    const Wide pos = static_cast<Wide>(r.in_rate) * t;
    const auto quotient = static_cast<std::uint64_t>(pos / r.out_rate);
    const auto remainder = static_cast<std::uint64_t>(pos % r.out_rate);
    const double u = static_cast<double>(remainder) / static_cast<double>(r.out_rate) +
                     static_cast<double>(quotient);

    const std::int64_t last = to_i64(std::floor(u + r.half_width));
    first = to_i64(std::ceil(u - r.half_width));
    if (last >= hist_end) break;

    float sum = 0.0f;
    for (std::int64_t j = first; j <= last; ++j) {
      const float s = hist[j - r.history_start];
      const double d = std::fabs(u - static_cast<double>(j)) * kTableSteps;
      const auto idx = static_cast<std::size_t>(d);
      float c = 0.0f;
      if (idx + 1 < table_len) {
        const float f = static_cast<float>(d - static_cast<double>(idx));
        c = (1.0f - f) * table[idx] + f * table[idx + 1];
      }
      sum += s * c;
    }
    out.push_back(sum);
    ++r.produced;
  }

  std::int64_t k = first - r.history_start;
  k = std::clamp<std::int64_t>(k, 0, static_cast<std::int64_t>(r.history.size()));
  r.history.erase(r.history.begin(), r.history.begin() + k);
  r.history_start += k;
}

}  // namespace tv
