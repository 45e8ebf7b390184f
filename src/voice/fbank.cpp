#include "voice/fbank.h"

#include <cmath>
#include <mutex>
#include <tuple>

namespace tv::voice {
namespace {

constexpr std::size_t kFftSize = 512;
constexpr double kEnergyFloor = 1.1920928955078125e-07;  // 2^-23
constexpr float kEmptyFilterValue = -15.942385f;

FbankTables init_fbank_tables() {
  FbankTables t;
  t.window.resize(kFrameLength);
  for (std::size_t i = 0; i < kFrameLength; ++i) {
    t.window[i] =
        std::pow(0.5 - 0.5 * std::cos(static_cast<double>(i) * 0.01574733159694132), 0.85);
  }
  t.filters = build_mel_filters();
  t.twiddles.resize(kFftSize / 2);
  for (std::size_t k = 0; k < kFftSize / 2; ++k) {
    const double theta = (static_cast<double>(k) * -6.283185307179586) * 0.001953125;
    t.twiddles[k] = {std::cos(theta), std::sin(theta)};
  }
  // Row `half` of the half-size transform's stage of that half width holds
  // e^(-2 pi i j / (2 half)) for j < half, the full table's entry j * 256 / half.
  t.stage_re.assign(kFftSize / 2, 0.0);
  t.stage_im.assign(kFftSize / 2, 0.0);
  for (std::size_t half = 1; half < kFftSize / 2; half *= 2) {
    for (std::size_t j = 0; j < half; ++j) {
      const auto [c, sn] = t.twiddles[j * (kFftSize / 2 / half)];
      t.stage_re[half + j] = c;
      t.stage_im[half + j] = sn;
    }
  }
  return t;
}

unsigned bit_reverse8(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
  return r;
}

// An in-place complex transform of 256 points whose inputs are already in
// bit-reversed order. The first two stages need no multiplication and run as
// one radix-4 pass; every later stage reads its twiddles from a row of its
// own, so the butterflies of a group are contiguous loops over arrays and
// run in vector registers (AVX where the processor has it).
__attribute__((target_clones("avx", "default"))) void butterflies(double* re, double* im,
                                                                  const double* tw_re,
                                                                  const double* tw_im) {
  constexpr std::size_t n = kFftSize / 2;
  for (std::size_t g = 0; g < n; g += 4) {
    double* r = re + g;
    double* i = im + g;
    const double ar = r[0] + r[1], ai = i[0] + i[1];
    const double br = r[0] - r[1], bi = i[0] - i[1];
    const double cr = r[2] + r[3], ci = i[2] + i[3];
    const double dr = r[2] - r[3], di = i[2] - i[3];
    // the second stage's twiddles are 1 and -i
    r[0] = ar + cr;
    i[0] = ai + ci;
    r[2] = ar - cr;
    i[2] = ai - ci;
    r[1] = br + di;
    i[1] = bi - dr;
    r[3] = br - di;
    i[3] = bi + dr;
  }
  for (std::size_t half = 4; half < n; half *= 2) {
    const double* wr = tw_re + half;
    const double* wi = tw_im + half;
    for (std::size_t g = 0; g < n; g += 2 * half) {
      double* ar = re + g;
      double* ai = im + g;
      double* br = ar + half;
      double* bi = ai + half;
      for (std::size_t j = 0; j < half; ++j) {
        const double tr = br[j] * wr[j] - bi[j] * wi[j];
        const double ti = bi[j] * wr[j] + br[j] * wi[j];
        br[j] = ar[j] - tr;
        bi[j] = ai[j] - ti;
        ar[j] = ar[j] + tr;
        ai[j] = ai[j] + ti;
      }
    }
  }
}

// Mean removal, scaling, pre-emphasis and the window, as loops over arrays
// that run in vector registers.
__attribute__((target_clones("avx", "default"))) void prepare_frame(const float* __restrict s,
                                                                    double mean,
                                                                    const double* __restrict window,
                                                                    double* __restrict x) {
  double d[kFrameLength];
  for (std::size_t i = 0; i < kFrameLength; ++i)
    d[i] = (static_cast<double>(s[i]) - mean) * 32768.0;
  x[0] = (d[0] - 0.97 * d[0]) * window[0];
  for (std::size_t i = 1; i < kFrameLength; ++i) x[i] = (d[i] - 0.97 * d[i - 1]) * window[i];
}

void transform_256(double* re, double* im, const FbankTables& t) {
  butterflies(re, im, t.stage_re.data(), t.stage_im.data());
}

}  // namespace

std::vector<MelFilter> build_mel_filters() {
  constexpr double low = 31.748578341466644;
  constexpr double delta = 34.67023621477668;
  std::vector<MelFilter> filters(FBANK_BINS);
  for (std::size_t m = 0; m < FBANK_BINS; ++m) {
    const double left = low + static_cast<double>(m) * delta;
    const double centre = left + delta;
    const double right = centre + delta;
    MelFilter& f = filters[m];
    bool started = false;
    for (std::uint32_t k = 0; k < kFftSize / 2; ++k) {
      const double mel = 1127.0 * std::log((static_cast<double>(k) * 31.25) / 700.0 + 1.0);
      if (!(left < mel && mel < right)) continue;
      if (!started) {
        f.first_bin = k;
        started = true;
      }
      f.weights.push_back(mel <= centre ? (mel - left) / (centre - left)
                                        : (right - mel) / (right - centre));
    }
  }
  return filters;
}

const FbankTables& fbank_tables() {
  static const FbankTables tables = init_fbank_tables();
  return tables;
}

std::size_t fbank_frame_count(std::size_t n) {
  return n < kFrameLength ? 0 : (n - kFrameLength) / kFrameShift + 1;
}

std::vector<float> compute_fbank(const float* samples, std::size_t n) {
  const FbankTables& t = fbank_tables();
  const std::size_t frames = fbank_frame_count(n);
  std::vector<float> out;
  out.reserve(frames * FBANK_BINS);
  double x[kFrameLength];
  // The 512 real inputs go through a complex transform of half the size:
  // even samples as the real parts, odd ones as the imaginary parts, then
  // one pass that separates the two halves' spectra. It needs half the work
  // of a complex transform of all 512 points.
  constexpr std::size_t kHalf = kFftSize / 2;
  double re[kHalf];
  double im[kHalf];
  double power[kFftSize / 2 + 1];
  static const float log_floor = static_cast<float>(std::log(kEnergyFloor));
  static const auto reversal = [] {
    std::vector<unsigned> r(kHalf);
    for (unsigned i = 0; i < kHalf; ++i) r[i] = bit_reverse8(i);
    return r;
  }();

  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* s = samples + frame * kFrameShift;
    // Eight partial sums: one running sum is a chain of 400 dependent adds.
    double part[8] = {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0};
    for (std::size_t i = 0; i < kFrameLength; i += 8)
      for (std::size_t l = 0; l < 8; ++l) part[l] += static_cast<double>(s[i + l]);
    const double sum =
        ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
    const double mean = sum / 400.0;
    prepare_frame(s, mean, t.window.data(), x);

    for (std::size_t n = 0; n < kHalf; ++n) {
      const unsigned r = reversal[n];
      re[r] = 2 * n < kFrameLength ? x[2 * n] : 0.0;
      im[r] = 2 * n + 1 < kFrameLength ? x[2 * n + 1] : 0.0;
    }
    transform_256(re, im, t);
    // X[k] = E[k] + W^k O[k], with E = (Z[k] + conj Z[N/2 - k]) / 2 and
    // O = (Z[k] - conj Z[N/2 - k]) / 2i, W = e^(-2 pi i / 512).
    for (std::size_t k = 0; k <= kHalf; ++k) {
      const std::size_t a = k % kHalf;
      const std::size_t b = (kHalf - k) % kHalf;
      const double er = 0.5 * (re[a] + re[b]);
      const double ei = 0.5 * (im[a] - im[b]);
      const double or_ = 0.5 * (im[a] + im[b]);
      const double oi = -0.5 * (re[a] - re[b]);
      double c = -1.0, sn = 0.0;
      if (k < kHalf) std::tie(c, sn) = t.twiddles[k];
      const double xr = er + (or_ * c - oi * sn);
      const double xi = ei + (or_ * sn + oi * c);
      power[k] = xr * xr + xi * xi;
    }

    for (const MelFilter& f : t.filters) {
      if (f.weights.empty()) {
        out.push_back(kEmptyFilterValue);
        continue;
      }
      double e = -0.0;
      for (std::size_t j = 0; j < f.weights.size(); ++j) e += f.weights[j] * power[f.first_bin + j];
      // The single-precision logarithm: the result is kept as a float, and
      // it costs a third of the double one.
      const float v = e > kEnergyFloor ? std::log(static_cast<float>(e)) : log_floor;
      out.push_back(v);
    }
  }

  if (frames >= 1) {
    for (std::size_t m = 0; m < FBANK_BINS; ++m) {
      double sum = 0.0;
      for (std::size_t f = 0; f < frames; ++f) sum += static_cast<double>(out[f * FBANK_BINS + m]);
      const double mean = sum / static_cast<double>(frames);
      for (std::size_t f = 0; f < frames; ++f) {
        float& v = out[f * FBANK_BINS + m];
        v = static_cast<float>(static_cast<double>(v) - mean);
      }
    }
  }
  return out;
}

}  // namespace tv::voice
