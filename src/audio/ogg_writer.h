// An Ogg bitstream writer (RFC 3533 pages) into memory. The caller gives the
// stream serial and, per packet, its bytes, its granule position and whether
// it ends its page or the stream. A page is written when a packet ends it,
// when the stream ends, or as soon as it holds 255 lacing values (so small
// packets fill pages to the brim, which keeps the file small and predictable).
//
// Not thread-safe; one writer per stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv {

enum class PacketEnd { kNone, kPage, kStream };

class OggWriter {
 public:
  explicit OggWriter(std::uint32_t serial, std::string& out) : serial_(serial), out_(out) {}

  // Appends one packet. Fails after the stream has ended.
  Status write_packet(std::string_view packet, std::int64_t granule, PacketEnd end);

 private:
  void emit_page(bool end_of_stream);

  std::uint32_t serial_;
  std::string& out_;
  std::uint32_t sequence_ = 0;
  bool ended_ = false;
  bool continued_ = false;     // the page in progress starts with the rest of a packet
  std::int64_t granule_ = -1;  // of the last packet completed on the page in progress
  std::string lacing_;
  std::string body_;
};

// The Ogg CRC-32 (polynomial 0x04c11db7, no reflection, initial value 0).
std::uint32_t ogg_crc(std::string_view bytes);

}  // namespace tv
