// What the recording tests share: a record's meta with the fields they vary,
// and byte reads of the files a recording leaves. Tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "call/recording_files.h"

namespace tv::call::test {

inline RecordingMeta meta_of(const std::string& id, std::uint64_t started, std::uint64_t duration,
                             const std::string& status) {
  RecordingMeta m;
  m.id = id;
  m.mode = "meeting";
  m.started_at_ms = started;
  m.duration_secs = duration;
  m.status = status;
  return m;
}

// Up to `n` bytes of `p` from offset `at`.
inline std::string read_bytes(const std::filesystem::path& p, std::size_t at, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// The little-endian 32-bit number at `at`.
inline std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}

}  // namespace tv::call::test
