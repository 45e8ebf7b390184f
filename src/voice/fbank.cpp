#include "voice/fbank.h"

#include <cmath>

namespace tv::voice {
namespace {

constexpr std::size_t kFftSize = 512;
// The 512 real inputs go through a complex transform of half the size: even
// samples as the real parts, odd ones as the imaginary parts, then one pass
// that separates the two halves' spectra.
constexpr std::size_t kHalf = kFftSize / 2;
// Bins 0 ... 255 feed the filters; the Nyquist bin is never read.
constexpr std::size_t kBins = kHalf;
constexpr float kEnergyFloor = 1.1920928955078125e-07f;  // 2^-23

// Four frames are computed side by side, one per lane: every step of a
// frame (window, transform, spectrum, filters, logarithm) is then the same
// operation on four values with shared twiddles and weights, so each runs
// in one vector register without shuffles or gathers.
//
// The samples, the transform and the spectrum stay in double precision: the
// upper bins of a clean voiced clip lie 120 dB and more below its peak, at
// the level of the input's own rounding, and single-precision rounding
// anywhere before the power would replace what they hold. The energies and
// their logarithms are float, as the features are.
constexpr std::size_t kLanes = 4;
typedef double Lanes __attribute__((vector_size(32)));
typedef float FloatLanes __attribute__((vector_size(16)));
typedef std::int32_t IntLanes __attribute__((vector_size(16)));

unsigned bit_reverse8(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
  return r;
}

FbankTables init_fbank_tables() {
  FbankTables t;
  t.window.resize(kFrameLength);
  for (std::size_t i = 0; i < kFrameLength; ++i) {
    t.window[i] =
        std::pow(0.5 - 0.5 * std::cos(static_cast<double>(i) * 0.01574733159694132), 0.85);
  }
  for (const MelFilter& f : build_mel_filters()) {
    t.band_first.push_back(f.first_bin);
    t.band_length.push_back(static_cast<std::uint32_t>(f.weights.size()));
    t.band_offset.push_back(static_cast<std::uint32_t>(t.band_weights.size()));
    for (double w : f.weights) t.band_weights.push_back(static_cast<float>(w));
  }
  t.split_re.resize(kHalf);
  t.split_im.resize(kHalf);
  for (std::size_t k = 0; k < kHalf; ++k) {
    const double theta = (static_cast<double>(k) * -6.283185307179586) * 0.001953125;
    t.split_re[k] = std::cos(theta);
    t.split_im[k] = std::sin(theta);
  }
  // Row `half` of the stage of that half width holds e^(-2 pi i j / (2 half))
  // for j < half, the split table's entry j * 256 / half.
  t.stage_re.assign(kHalf, 0.0);
  t.stage_im.assign(kHalf, 0.0);
  for (std::size_t half = 1; half < kHalf; half *= 2) {
    for (std::size_t j = 0; j < half; ++j) {
      t.stage_re[half + j] = t.split_re[j * (kHalf / half)];
      t.stage_im[half + j] = t.split_im[j * (kHalf / half)];
    }
  }
  t.reversal.resize(kHalf);
  for (unsigned i = 0; i < kHalf; ++i) t.reversal[i] = static_cast<std::uint16_t>(bit_reverse8(i));
  return t;
}

// Up to four frames, frame l at s + l * kFrameShift, into rows of 80 log
// energies at out + l * 80. Vector values never cross a call here: their
// passing convention differs between the builds below.
__attribute__((target_clones("avx2", "default"))) void frames_to_log_energies(const float* s,
                                                                              std::size_t count,
                                                                              const FbankTables& t,
                                                                              float* out) {
  alignas(32) Lanes re[kHalf];
  alignas(32) Lanes im[kHalf];
  alignas(32) FloatLanes power[kBins];
  alignas(32) FloatLanes logs[FBANK_BINS];

  // Lanes past the last frame read silence.
  static const float silence[kFrameLength] = {};
  const float* frame[kLanes];
  Lanes mean;
  for (std::size_t l = 0; l < kLanes; ++l) {
    frame[l] = l < count ? s + l * kFrameShift : silence;
    // Eight partial sums: one running sum is a chain of 400 dependent adds.
    double part[8] = {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0, -0.0};
    for (std::size_t i = 0; i < kFrameLength; i += 8)
      for (std::size_t p = 0; p < 8; ++p) part[p] += static_cast<double>(frame[l][i + p]);
    const double sum =
        ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
    mean[l] = sum / 400.0;
  }

  // Mean removal, scaling, pre-emphasis and the window in one pass, straight
  // into the transform's input order (bit-reversed): even samples as real
  // parts, odd ones as imaginary parts. Past the window the inputs are zero.
  const double* window = t.window.data();
  const std::uint16_t* reversal = t.reversal.data();
  const float *f0 = frame[0], *f1 = frame[1], *f2 = frame[2], *f3 = frame[3];
  Lanes previous = (Lanes{f0[0], f1[0], f2[0], f3[0]} - mean) * 32768.0;
  for (std::size_t n = 0; 2 * n < kFrameLength; ++n) {
    const std::size_t i = 2 * n;
    const Lanes even = (Lanes{f0[i], f1[i], f2[i], f3[i]} - mean) * 32768.0;
    const Lanes odd = (Lanes{f0[i + 1], f1[i + 1], f2[i + 1], f3[i + 1]} - mean) * 32768.0;
    re[reversal[n]] = (even - 0.97 * previous) * window[i];
    im[reversal[n]] = (odd - 0.97 * even) * window[i + 1];
    previous = odd;
  }
  for (std::size_t n = kFrameLength / 2; n < kHalf; ++n) {
    re[reversal[n]] = Lanes{};
    im[reversal[n]] = Lanes{};
  }

  // The first two stages need no multiplication and run as one radix-4 pass.
  for (std::size_t g = 0; g < kHalf; g += 4) {
    Lanes* r = re + g;
    Lanes* i = im + g;
    const Lanes ar = r[0] + r[1], ai = i[0] + i[1];
    const Lanes br = r[0] - r[1], bi = i[0] - i[1];
    const Lanes cr = r[2] + r[3], ci = i[2] + i[3];
    const Lanes dr = r[2] - r[3], di = i[2] - i[3];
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
  // The remaining six stages two at a time: stage q's butterflies on
  // (A, B) and (C, D), then stage 2q's on (A, C) and (B, D), with the four
  // values kept in registers between them. The arithmetic and its order are
  // those of one stage after the other; the array is read and written half
  // as often.
  for (std::size_t q = 4; q < kHalf; q *= 4) {
    const double* w1r = t.stage_re.data() + q;
    const double* w1i = t.stage_im.data() + q;
    const double* w2r = t.stage_re.data() + 2 * q;
    const double* w2i = t.stage_im.data() + 2 * q;
    for (std::size_t g = 0; g < kHalf; g += 4 * q) {
      Lanes* r = re + g;
      Lanes* i = im + g;
      for (std::size_t j = 0; j < q; ++j) {
        const std::size_t a = j, b = j + q, c = j + 2 * q, d = j + 3 * q;
        const Lanes tbr = r[b] * w1r[j] - i[b] * w1i[j];
        const Lanes tbi = i[b] * w1r[j] + r[b] * w1i[j];
        const Lanes tdr = r[d] * w1r[j] - i[d] * w1i[j];
        const Lanes tdi = i[d] * w1r[j] + r[d] * w1i[j];
        const Lanes br = r[a] - tbr, bi = i[a] - tbi;
        const Lanes ar = r[a] + tbr, ai = i[a] + tbi;
        const Lanes dr = r[c] - tdr, di = i[c] - tdi;
        const Lanes cr = r[c] + tdr, ci = i[c] + tdi;
        const Lanes tcr = cr * w2r[j] - ci * w2i[j];
        const Lanes tci = ci * w2r[j] + cr * w2i[j];
        const Lanes tdr2 = dr * w2r[j + q] - di * w2i[j + q];
        const Lanes tdi2 = di * w2r[j + q] + dr * w2i[j + q];
        r[c] = ar - tcr;
        i[c] = ai - tci;
        r[a] = ar + tcr;
        i[a] = ai + tci;
        r[d] = br - tdr2;
        i[d] = bi - tdi2;
        r[b] = br + tdr2;
        i[b] = bi + tdi2;
      }
    }
  }

  // X[k] = E[k] + W^k O[k], with E = (Z[k] + conj Z[N/2 - k]) / 2 and
  // O = (Z[k] - conj Z[N/2 - k]) / 2i, W = e^(-2 pi i / 512).
  for (std::size_t k = 0; k < kBins; ++k) {
    const std::size_t b = (kHalf - k) % kHalf;
    const Lanes er = 0.5 * (re[k] + re[b]);
    const Lanes ei = 0.5 * (im[k] - im[b]);
    const Lanes or_ = 0.5 * (im[k] + im[b]);
    const Lanes oi = -0.5 * (re[k] - re[b]);
    const double c = t.split_re[k], sn = t.split_im[k];
    const Lanes xr = er + (or_ * c - oi * sn);
    const Lanes xi = ei + (or_ * sn + oi * c);
    power[k] = __builtin_convertvector(xr * xr + xi * xi, FloatLanes);
  }

  for (std::size_t m = 0; m < FBANK_BINS; ++m) {
    const float* w = t.band_weights.data() + t.band_offset[m];
    const FloatLanes* p = power + t.band_first[m];
    FloatLanes e = {};
    for (std::size_t j = 0, len = t.band_length[m]; j < len; ++j) e += w[j] * p[j];
    // Energies at or below the floor (and a NaN) take the floor's logarithm.
    e = e > kEnergyFloor ? e : FloatLanes{} + kEnergyFloor;
    // The natural logarithm: the exponent taken from the bits, the mantissa
    // brought into [sqrt(1/2), sqrt(2)) and a polynomial for log(1 + f)
    // there (relative error below 1e-7, as the library's single-precision
    // logarithm). Infinity stays infinity.
    const IntLanes bits = (IntLanes)e;
    IntLanes exponent = (bits >> 23) - 127;
    FloatLanes mant = (FloatLanes)((bits & 0x007fffff) | 0x3f800000);
    const IntLanes high = mant > 1.41421356f;
    mant = high ? mant * 0.5f : mant;
    exponent -= high;  // a true comparison is -1
    const FloatLanes f = mant - 1.0f;
    const FloatLanes z = f * f;
    FloatLanes y = f * 7.0376836292e-2f - 1.1514610310e-1f;
    y = y * f + 1.1676998740e-1f;
    y = y * f - 1.2420140846e-1f;
    y = y * f + 1.4249322787e-1f;
    y = y * f - 1.6668057665e-1f;
    y = y * f + 2.0000714765e-1f;
    y = y * f - 2.4999993993e-1f;
    y = y * f + 3.3333331174e-1f;
    y = y * f * z;
    const FloatLanes ex = __builtin_convertvector(exponent, FloatLanes);
    y = y + ex * -2.12194440e-4f;
    y = y - z * 0.5f;
    FloatLanes v = f + y;
    v = v + ex * 0.693359375f;
    v = bits >= 0x7f800000 ? e : v;
    logs[m] = v;
  }
  for (std::size_t l = 0; l < count; ++l)
    for (std::size_t m = 0; m < FBANK_BINS; ++m) out[l * FBANK_BINS + m] = logs[m][l];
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
    for (std::uint32_t k = 0; k < kBins; ++k) {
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
  std::vector<float> out(frames * FBANK_BINS);
  for (std::size_t frame = 0; frame < frames; frame += kLanes) {
    const std::size_t count = std::min(kLanes, frames - frame);
    frames_to_log_energies(samples + frame * kFrameShift, count, t,
                           out.data() + frame * FBANK_BINS);
  }

  if (frames >= 1) {
    double sum[FBANK_BINS] = {};
    for (std::size_t f = 0; f < frames; ++f) {
      const float* row = out.data() + f * FBANK_BINS;
      for (std::size_t m = 0; m < FBANK_BINS; ++m) sum[m] += static_cast<double>(row[m]);
    }
    double mean[FBANK_BINS];
    for (std::size_t m = 0; m < FBANK_BINS; ++m) mean[m] = sum[m] / static_cast<double>(frames);
    for (std::size_t f = 0; f < frames; ++f) {
      float* row = out.data() + f * FBANK_BINS;
      for (std::size_t m = 0; m < FBANK_BINS; ++m)
        row[m] = static_cast<float>(static_cast<double>(row[m]) - mean[m]);
    }
  }
  return out;
}

}  // namespace tv::voice
