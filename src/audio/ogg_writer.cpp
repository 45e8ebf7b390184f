/*
 * Cuts packets into lacing values and appends finished pages to the caller's string. write_packet
 * gathers lacing and body bytes and decides when a page is due; emit_page serializes them, fills
 * in the checksum and resets the state kept per page. Once a packet has been written with kStream,
 * later calls are refused.
 */
#include "audio/ogg_writer.h"

#include <array>

namespace tv {

namespace {

constexpr std::size_t kMaxLacing = 255;

std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int b = 0; b < 8; ++b) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
    t[i] = r;
  }
  return t;
}

void put_le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

std::uint32_t ogg_crc(std::string_view bytes) {
  static const auto table = make_crc_table();
  std::uint32_t crc = 0;
  for (unsigned char c : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ c) & 0xff];
  return crc;
}

Status OggWriter::write_packet(std::string_view packet, std::int64_t granule, PacketEnd end) {
  if (ended_) return err("the stream has already ended");
  std::size_t left = packet.size();
  std::size_t pos = 0;
  // A value below 255 ends the packet, so an empty packet or one whose length is a multiple of 255
  // still gets a closing 0.
  for (;;) {
    std::size_t take = left < 255 ? left : 255;
    lacing_.push_back(static_cast<char>(take));
    body_.append(packet.substr(pos, take));
    pos += take;
    left -= take;
    bool packet_done = take < 255;
    if (packet_done) granule_ = granule;
    if (lacing_.size() == kMaxLacing) {
      bool last_of_stream = packet_done && end == PacketEnd::kStream;
      // emit_page clears continued_, so the flag for the next page has to be set after this call.
      emit_page(last_of_stream);
      // A packet cut here goes on in the next page.
      continued_ = !packet_done;
      if (last_of_stream) {
        ended_ = true;
        return {};
      }
    }
    if (packet_done) break;
  }
  // lacing_ is empty here if the packet's end just filled a page; the check avoids writing an
  // empty page after it.
  if (end != PacketEnd::kNone && !lacing_.empty()) emit_page(end == PacketEnd::kStream);
  if (end == PacketEnd::kStream) ended_ = true;
  return {};
}

void OggWriter::emit_page(bool end_of_stream) {
  std::size_t start = out_.size();
  out_.append("OggS", 4);
  out_.push_back('\0');  // version
  std::uint8_t type = 0;
  if (continued_) type |= 0x01;
  if (sequence_ == 0) type |= 0x02;
  if (end_of_stream) type |= 0x04;
  out_.push_back(static_cast<char>(type));
  put_le(out_, static_cast<std::uint64_t>(granule_), 8);
  put_le(out_, serial_, 4);
  put_le(out_, sequence_, 4);
  std::size_t crc_at = out_.size();
  // The checksum covers the whole page with this field as zero, so zeros hold its place until the
  // body is in.
  put_le(out_, 0, 4);
  out_.push_back(static_cast<char>(lacing_.size()));
  out_.append(lacing_);
  out_.append(body_);
  std::uint32_t crc = ogg_crc(std::string_view(out_).substr(start));
  for (int i = 0; i < 4; ++i) out_[crc_at + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
  ++sequence_;
  continued_ = false;
  granule_ = -1;
  lacing_.clear();
  body_.clear();
}

}  // namespace tv
