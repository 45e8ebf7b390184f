// Shared by the voice tests: where the committed fixtures lie and how the
// generator's deterministic inputs are made.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tv::voice::fixtures {

// The root is fixed when the tests are built, so they find their files from whatever directory
// they run in.
inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TALVORUNA_SOURCE_DIR) / "tests" / "fixtures" / "voice" / name;
}

// A path that can't be opened gives an empty string and no error; read_wav and read_f32 then
// return empty vectors, so a missing fixture shows up as a wrong size.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 16 kHz mono 16-bit PCM WAV samples as floats.
inline std::vector<float> read_wav(const std::string& name) {
  const std::string b = read_bytes(fixture(name));
  auto u32 = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) |
           std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  // Chunks begin after the 12-byte RIFF header. Each step skips a chunk's 8-byte header and its
  // stated size, so a 16-byte "fmt " chunk moves at from 12 to 36.
  std::size_t at = 12;
  while (at + 8 <= b.size() && b.compare(at, 4, "data") != 0) at += 8 + u32(at + 4);
  std::vector<float> out;
  if (at + 8 > b.size()) return out;
  // The stated size is cut to the bytes present, then halved: 100 stated with 51 left gives 25
  // samples.
  const std::size_t n = std::min<std::size_t>(u32(at + 4), b.size() - at - 8) / 2;
  for (std::size_t k = 0; k < n; ++k) {
    const auto lo = static_cast<unsigned char>(b[at + 8 + 2 * k]);
    const auto hi = static_cast<unsigned char>(b[at + 9 + 2 * k]);
    // The cast to int16 brings back the sign: bytes 00 80 become -32768 and so -1.0.
    out.push_back(static_cast<float>(static_cast<std::int16_t>(lo | hi << 8)) / 32768.0f);
  }
  return out;
}

inline std::vector<float> read_f32(const std::string& name) {
  const std::string bytes = read_bytes(fixture(name));
  // Trailing bytes that don't fill a float are dropped by the division.
  std::vector<float> v(bytes.size() / 4);
  for (std::size_t k = 0; k < v.size(); ++k) {
    std::uint32_t u = 0;
    // Building the word by shifts reads the file as little-endian on a host of either byte order;
    // memcpy then carries the bits over unchanged.
    for (int b = 0; b < 4; ++b)
      u |= std::uint32_t(static_cast<unsigned char>(bytes[4 * k + b])) << (8 * b);
    std::memcpy(&v[k], &u, 4);
  }
  return v;
}

// The digest of a committed model, as the generator wrote it.
inline std::string fixture_digest(const std::string& model) {
  std::ifstream in(fixture("digests.txt"));
  std::string name, digest;
  while (in >> name >> digest) {
    if (name == model) return digest;
  }
  // A model that isn't listed, or an unreadable list, gives an empty digest.
  return {};
}

// The model input the generator uses: [frames, 80].
inline std::vector<float> model_input(std::size_t frames) {
  std::vector<float> x(frames * 80);
  for (std::size_t t = 0; t < frames; ++t) {
    for (std::size_t m = 0; m < 80; ++m) {
      const double td = static_cast<double>(t), md = static_cast<double>(m);
      x[t * 80 + m] = static_cast<float>(0.8 * std::sin(0.013 * td * (md + 1) + 0.3 * md) +
                                         0.1 * std::cos(0.7 * td));
    }
  }
  return x;
}

inline std::vector<float> formula_clip(std::size_t n) {
  std::vector<float> x(n);
  const double pi = 3.141592653589793;
  for (std::size_t k = 0; k < n; ++k) {
    const double i = static_cast<double>(k);
    // i / 16000 is the time in seconds at 16 kHz. The amplitudes add up to 0.6, so the clip stays
    // within -1 to 1.
    x[k] = static_cast<float>(0.3 * std::sin(2 * pi * 180.0 * i / 16000.0) +
                              0.2 * std::sin(2 * pi * 410.0 * i / 16000.0) +
                              0.1 * std::sin(2 * pi * 1330.0 * i / 16000.0 + 0.01 * i / 160.0));
  }
  return x;
}

}  // namespace tv::voice::fixtures
