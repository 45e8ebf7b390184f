/*
 * Checks the Ogg output at three levels. parse_pages splits a stream back into pages and
 * recomputes each checksum, so tests can compare flags, granules and lacing with values worked out
 * by hand. OggWriter is also driven directly with packets too long for one lacing value or even
 * one page. The last test encodes a real tone and has libopusfile, opusinfo, opusdec and sox read
 * it, so the three command-line programs must be on the path.
 */
#include "audio/ogg_opus.h"

#include <gtest/gtest.h>
#include <opusfile.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "audio/ogg_writer.h"
#include "audio/opus_frame_encoder.h"
#include "support/temp_dir.h"

namespace tv {
namespace {

struct Page {
  std::uint8_t type = 0;
  std::int64_t granule = 0;
  std::uint32_t serial = 0, sequence = 0, crc = 0;
  std::vector<std::uint8_t> lacing;
  std::string body;
  bool crc_ok = false;
};

// Reads n bytes, low byte first, by shifting them in from the highest down: 38 01 gives 0x0138 =
// 312. The unsigned cast keeps bytes above 0x7f from being sign-extended.
std::uint64_t le(const std::string& s, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

std::vector<Page> parse_pages(const std::string& file) {
  std::vector<Page> pages;
  std::size_t at = 0;
  while (at < file.size()) {
    EXPECT_EQ(file.substr(at, 4), "OggS");
    Page p;
    p.type = static_cast<std::uint8_t>(file[at + 5]);
    p.granule = static_cast<std::int64_t>(le(file, at + 6, 8));
    p.serial = static_cast<std::uint32_t>(le(file, at + 14, 4));
    p.sequence = static_cast<std::uint32_t>(le(file, at + 18, 4));
    p.crc = static_cast<std::uint32_t>(le(file, at + 22, 4));
    std::size_t n = static_cast<unsigned char>(file[at + 26]);
    std::size_t body_len = 0;
    for (std::size_t i = 0; i < n; ++i) {
      p.lacing.push_back(static_cast<std::uint8_t>(file[at + 27 + i]));
      body_len += p.lacing.back();
    }
    // A page is 27 fixed bytes, n lacing values and the body they add up to; one 40-byte packet
    // makes 27 + 1 + 40 = 68.
    std::size_t total = 27 + n + body_len;
    p.body = file.substr(at + 27 + n, body_len);
    std::string copy = file.substr(at, total);
    // The writer computes the checksum while its field is still zero, so the field must be zeroed
    // here too or no page would match.
    copy.replace(22, 4, std::string(4, '\0'));
    p.crc_ok = ogg_crc(copy) == p.crc;
    pages.push_back(std::move(p));
    at += total;
  }
  return pages;
}

// The container code never looks inside a packet, so constant filler is enough wherever nothing
// decodes the result.
std::vector<OpusPacket> fake_packets(std::size_t n, std::size_t bytes) {
  return std::vector<OpusPacket>(n, OpusPacket(bytes, 0xAB));
}

// Real packets of a tone, 20 ms each.
std::vector<OpusPacket> tone_packets(double freq, double seconds, std::uint16_t* lookahead) {
  auto enc = OpusFrameEncoder::create();
  EXPECT_TRUE(enc.ok()) << enc.error();
  *lookahead = enc->lookahead();
  std::vector<OpusPacket> out;
  // A frame lasts 20 ms, so there are 50 per second; a trailing part of a frame is dropped.
  std::size_t frames = static_cast<std::size_t>(seconds * 50);
  std::array<std::int16_t, kFrameSamples> frame{};
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      // Time comes from the sample's index in the whole tone, not in its frame, so the phase runs
      // on across frame borders.
      double t = static_cast<double>(f * kFrameSamples + i) / 16000.0;
      frame[i] = to_pcm16(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * freq * t)));
    }
    auto p = enc->encode(frame);
    EXPECT_TRUE(p.ok());
    out.push_back(std::move(*p));
  }
  return out;
}

// Returns stdout and stderr together, or an empty string if the command cannot be started. The
// exit status is not passed on, so callers judge by the text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

TEST(OggOpus, HeaderPagesAndNoPackets) {
  auto file = encode_ogg_opus({}, 104);
  ASSERT_TRUE(file.ok());
  auto pages = parse_pages(*file);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].type, 0x02);
  EXPECT_EQ(pages[1].type, 0x00);
  EXPECT_EQ(pages[0].body, opus_head(312));
  EXPECT_EQ(pages[0].body.size(), 19u);
  // The explicit length of 25 is needed because the text holds zero bytes, and construction from a
  // plain C string would stop at the first.
  EXPECT_EQ(pages[1].body, std::string("OpusTags\x09\0\0\0Talvoruna\0\0\0\0", 25));
  EXPECT_EQ(le(pages[0].body, 10, 2), 312u);
  EXPECT_EQ(le(pages[0].body, 12, 4), 16000u);
  for (auto& p : pages) {
    EXPECT_TRUE(p.crc_ok);
    EXPECT_EQ(p.granule, 0);
  }
}

TEST(OggOpus, OnePacketMakesThreePages) {
  auto file = encode_ogg_opus(fake_packets(1, 40), 104);
  ASSERT_TRUE(file.ok());
  auto pages = parse_pages(*file);
  ASSERT_EQ(pages.size(), 3u);
  // 0x04 is the end-of-stream flag, set because the only audio packet is also the last.
  EXPECT_EQ(pages[2].type, 0x04);
  EXPECT_EQ(pages[2].lacing, std::vector<std::uint8_t>{40});
  EXPECT_EQ(pages[2].granule, 1272);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].sequence, i);
    EXPECT_EQ(pages[i].serial, pages[0].serial);
    EXPECT_TRUE(pages[i].crc_ok);
  }
}

// A 40-byte packet takes one lacing value, so 300 packets split into pages of 255 and 45. The
// first audio page ends at 255 * 960 = 244800 samples past the pre-skip.
TEST(OggOpus, PagesHoldUpTo255LacingValues) {
  auto pages = parse_pages(*encode_ogg_opus(fake_packets(300, 40), 104));
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[2].lacing.size(), 255u);
  EXPECT_EQ(pages[2].type, 0x00);
  EXPECT_EQ(pages[2].granule, 312 + 244800);
  EXPECT_EQ(pages[3].lacing.size(), 45u);
  EXPECT_EQ(pages[3].type, 0x04);
  EXPECT_EQ(pages[3].granule, 312 + 288000);

  // 250 packets, as a 5 s journal recovers: the last granule is pre-skip + 240000.
  auto five = parse_pages(*encode_ogg_opus(fake_packets(250, 40), 104));
  EXPECT_EQ(five.back().granule, 312 + 240000);
  EXPECT_EQ(five.back().type, 0x04);
}

TEST(OggWriter, LongPacketsSpanPagesWithContinuation) {
  // 600 bytes take 3 lacing values (255, 255, 90); 100 of them need 300.
  std::string out;
  OggWriter w(7, out);
  OpusPacket big(600, 1);
  for (int i = 0; i < 100; ++i) {
    std::string_view b(reinterpret_cast<const char*>(big.data()), big.size());
    ASSERT_TRUE(w.write_packet(b, i + 1, i == 99 ? PacketEnd::kStream : PacketEnd::kNone).ok());
  }
  auto pages = parse_pages(out);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].lacing.size(), 255u);
  // 255 values = 85 whole packets.
  EXPECT_EQ(pages[0].granule, 85);
  EXPECT_EQ(pages[1].type, 0x04);
  EXPECT_EQ(pages[1].granule, 100);
  // The hundredth packet was written with kStream, so the writer must refuse another.
  EXPECT_FALSE(w.write_packet("x", 101, PacketEnd::kNone).ok());

  // A packet cut by the page end marks the next page as continued, and a
  // page where no packet ends carries granule -1.
  std::string out2;
  OggWriter w2(8, out2);
  // An exact multiple of 255 needs a closing 0: 300 full values plus one make 301, split into 255
  // and 46.
  std::string huge(255 * 300, 'z');
  ASSERT_TRUE(w2.write_packet(huge, 5, PacketEnd::kStream).ok());
  auto p2 = parse_pages(out2);
  ASSERT_EQ(p2.size(), 2u);
  EXPECT_EQ(p2[0].granule, -1);
  EXPECT_EQ(p2[0].type, 0x02);
  // 0x05 joins 0x01, continued from the page before, and 0x04, end of stream.
  EXPECT_EQ(p2[1].type, 0x05);
  EXPECT_EQ(p2[1].lacing.size(), 46u);  // 45 full values and the closing 0
  EXPECT_EQ(p2[1].lacing.back(), 0);
  EXPECT_EQ(p2[1].granule, 5);
}

// Checksums are not compared, since each covers its page's serial and so differs as well.
TEST(OggOpus, SerialDiffersBetweenCallsAndNothingElse) {
  auto packets = fake_packets(10, 40);
  auto a = *encode_ogg_opus(packets, 104);
  auto b = *encode_ogg_opus(packets, 104);
  ASSERT_EQ(a.size(), b.size());
  auto pa = parse_pages(a), pb = parse_pages(b);
  EXPECT_NE(pa[0].serial, pb[0].serial);
  for (std::size_t i = 0; i < pa.size(); ++i) {
    EXPECT_EQ(pa[i].body, pb[i].body);
    EXPECT_EQ(pa[i].granule, pb[i].granule);
  }
}

TEST(OggOpus, RealToolsReadTheFile) {
  std::uint16_t lookahead = 0;
  auto packets = tone_packets(440, 6.0, &lookahead);  // 300 packets: two audio pages
  EXPECT_EQ(lookahead, 104);
  auto file = encode_ogg_opus(packets, lookahead);
  ASSERT_TRUE(file.ok());
  testing::TempDir dir;
  auto ogg = dir / "tone.ogg";
  testing::write_text(ogg, *file);

  // libopusfile: the whole length in 48 kHz samples, pre-skip removed.
  int error = 0;
  OggOpusFile* of =
      op_open_memory(reinterpret_cast<const unsigned char*>(file->data()), file->size(), &error);
  ASSERT_NE(of, nullptr) << error;
  // The last granule is 312 + 288000, and the first sample sits at 312 rather than 0. Taking off
  // that start and then the pre-skip leaves 288312 - 312 - 312 = 287688.
  EXPECT_EQ(op_pcm_total(of, -1), 300 * 960 - 312);
  EXPECT_EQ(op_head(of, -1)->pre_skip, 312u);
  EXPECT_EQ(op_head(of, -1)->input_sample_rate, 16000u);
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last, so any packet fits.
  std::vector<float> pcm(5760);
  std::int64_t decoded = 0;
  int n;
  while ((n = op_read_float(of, pcm.data(), static_cast<int>(pcm.size()), nullptr)) > 0)
    decoded += n;
  // Zero means the end of the stream was reached; a decoding error would have ended the loop with
  // a negative value.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(decoded, 300 * 960 - 312);
  op_free(of);

  auto info = run("opusinfo " + ogg.string());
  // Pages of 255 packets (5.1 s) are the layout we want; opusinfo notes that
  // as a high muxing delay, which is its only remark.
  std::string remarks;
  // Gathers the text from each "WARNING" to the end of its line, so an unexpected extra remark
  // fails the comparison below.
  for (std::size_t at = info.find("WARNING"); at != std::string::npos;
       at = info.find("WARNING", at + 1))
    remarks += info.substr(at, info.find('\n', at) - at) + "\n";
  EXPECT_EQ(remarks, "WARNING: stream 1 has high muxing delay\n") << info;
  EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
  // 6 s minus the 312-sample pre-skip at 48 kHz.
  EXPECT_NE(info.find("Playback length: 0m:05.993s"), std::string::npos) << info;
  EXPECT_NE(info.find("Pre-skip: 312"), std::string::npos) << info;

  auto wav = dir / "tone.wav";
  run("opusdec --rate 16000 " + ogg.string() + " " + wav.string());
  auto rate = run("sox --i -r " + wav.string());
  EXPECT_EQ(rate, "16000\n");
  // Tone frequency from sox's zero-crossing-free estimate: the rough
  // frequency in "stat" output.
  auto stat = run("sox " + wav.string() + " -n trim 0.5 5 stat");
  auto at = stat.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << stat;
  // The label is 18 characters long, inner spaces included, so the number starts after it.
  double freq = std::stod(stat.substr(at + 18));
  EXPECT_NEAR(freq, 440.0, 2.0) << stat;
}

}  // namespace
}  // namespace tv
