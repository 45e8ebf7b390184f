#include "audio/opus_frame_encoder.h"

#include <opus.h>

#include <string>

namespace tv {

void OpusFrameEncoder::Free::operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }

Result<OpusFrameEncoder> OpusFrameEncoder::create() {
  int error = OPUS_OK;
  OpusEncoder* raw = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &error);
  if (!raw || error != OPUS_OK)
    return err(std::string("Failed to create Opus encoder: ") + opus_strerror(error));
  OpusFrameEncoder out;
  out.enc_.reset(raw);
  if (int rc = opus_encoder_ctl(raw, OPUS_SET_BITRATE(kOpusBitrate)); rc != OPUS_OK)
    return err(std::string("Failed to set bitrate: ") + opus_strerror(rc));
  opus_int32 lookahead = 0;
  if (opus_encoder_ctl(raw, OPUS_GET_LOOKAHEAD(&lookahead)) == OPUS_OK && lookahead >= 0 &&
      lookahead <= 0xffff)
    out.lookahead_ = static_cast<std::uint16_t>(lookahead);
  return out;
}

Result<OpusPacket> OpusFrameEncoder::encode(std::span<const std::int16_t, kFrameSamples> frame) {
  // The codec writes into room kept for it; the packet gets only its own
  // bytes, so a recording's packets never each hold the whole 4000.
  scratch_.resize(kOpusMaxPacket);
  opus_int32 n = opus_encode(enc_.get(), frame.data(), static_cast<int>(kFrameSamples),
                             scratch_.data(), static_cast<opus_int32>(scratch_.size()));
  if (n < 0) return err(opus_strerror(n));
  return OpusPacket(scratch_.begin(), scratch_.begin() + n);
}

}  // namespace tv
