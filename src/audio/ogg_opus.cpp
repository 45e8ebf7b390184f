/*
 * Builds a complete Ogg Opus stream in a string by passing two header packets and then the audio
 * packets to a single OggWriter. Both headers are written with kPage, so each sits alone on its
 * page, while audio packets share pages until one fills up. The last audio packet closes the
 * stream. If a write fails, the partial output is dropped and the caller gets an error.
 */
#include "audio/ogg_opus.h"

#include <unistd.h>

#include <random>

#include "audio/ogg_writer.h"

namespace tv {

namespace {

void put_le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Mixing in the process id keeps two processes apart even if their random devices return the same
// value.
std::uint32_t stream_serial() {
  std::random_device rd;
  return static_cast<std::uint32_t>(rd()) ^ static_cast<std::uint32_t>(::getpid());
}

}  // namespace

std::string opus_head(std::uint16_t pre_skip) {
  std::string h = "OpusHead";
  h.push_back(1);  // version
  h.push_back(1);  // channels
  put_le(h, pre_skip, 2);
  put_le(h, kOpusSampleRate, 4);
  put_le(h, 0, 2);  // output gain
  h.push_back(0);   // mapping family
  return h;
}

std::string opus_tags() {
  static constexpr std::string_view kVendor = "Talvoruna";
  std::string t = "OpusTags";
  put_le(t, kVendor.size(), 4);
  t.append(kVendor);
  put_le(t, 0, 4);  // no user comments
  return t;
}

Result<std::string> encode_ogg_opus(const std::vector<OpusPacket>& packets,
                                    std::uint16_t lookahead) {
  std::string out;
  out.reserve(80 * packets.size() + 200);
  const auto pre_skip = static_cast<std::uint16_t>(lookahead * 3u);
  OggWriter writer(stream_serial(), out);
  if (auto st = writer.write_packet(opus_head(pre_skip), 0, PacketEnd::kPage); !st)
    return err("Failed to write OpusHead");
  if (auto st = writer.write_packet(opus_tags(), 0, PacketEnd::kPage); !st)
    return err("Failed to write OpusTags");
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    // A granule marks the end of its packet, hence i + 1: with a pre-skip of 312 the first packet
    // gets 312 + 960 = 1272.
    std::int64_t granule = pre_skip + kGranulePerPacket * static_cast<std::int64_t>(i + 1);
    auto end = i + 1 == packets.size() ? PacketEnd::kStream : PacketEnd::kNone;
    std::string_view bytes(reinterpret_cast<const char*>(p.data()), p.size());
    if (auto st = writer.write_packet(bytes, granule, end); !st)
      return err("Failed to write audio packet");
  }
  return out;
}

}  // namespace tv
