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
  return t;
}

unsigned bit_reverse8(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
  return r;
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
  static const auto reversal = [] {
    std::vector<unsigned> r(kHalf);
    for (unsigned i = 0; i < kHalf; ++i) r[i] = bit_reverse8(i);
    return r;
  }();

  for (std::size_t frame = 0; frame < frames; ++frame) {
    const float* s = samples + frame * kFrameShift;
    double sum = -0.0;
    for (std::size_t i = 0; i < kFrameLength; ++i) sum += static_cast<double>(s[i]);
    const double mean = sum / 400.0;
    for (std::size_t i = 0; i < kFrameLength; ++i) {
      x[i] = (static_cast<double>(s[i]) - mean) * 32768.0;
    }
    for (std::size_t i = kFrameLength - 1; i >= 1; --i) x[i] = x[i] - 0.97 * x[i - 1];
    x[0] = x[0] - 0.97 * x[0];
    for (std::size_t i = 0; i < kFrameLength; ++i) x[i] = x[i] * t.window[i];

    for (std::size_t n = 0; n < kHalf; ++n) {
      const unsigned r = reversal[n];
      re[r] = 2 * n < kFrameLength ? x[2 * n] : 0.0;
      im[r] = 2 * n + 1 < kFrameLength ? x[2 * n + 1] : 0.0;
    }
    for (std::size_t size = 2; size <= kHalf; size *= 2) {
      const std::size_t half = size / 2;
      const std::size_t step = 2 * (kHalf / size);  // the table is of the full size
      for (std::size_t g = 0; g < kHalf; g += size) {
        for (std::size_t j = 0; j < half; ++j) {
          const auto [c, sn] = t.twiddles[j * step];
          const std::size_t a = g + j;
          const std::size_t b = a + half;
          const double tr = re[b] * c - im[b] * sn;
          const double ti = im[b] * c + re[b] * sn;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] = re[a] + tr;
          im[a] = im[a] + ti;
        }
      }
    }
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
      const double v = e > kEnergyFloor ? std::log(e) : std::log(kEnergyFloor);
      out.push_back(static_cast<float>(v));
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
