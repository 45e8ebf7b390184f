// A clip's fingerprint: the middle stretch of at most about 4 s, its
// filterbank features, the speaker model, unit length.
#include <cmath>

#include "voice/fbank.h"
#include "voice/onnx_engine.h"
#include "voice/speaker_model.h"

namespace tv::voice {

Result<Fingerprint> VoiceModel::embed_clip(const std::vector<float>& clip) {
  const std::size_t n = clip.size();
  if (n < MIN_CLIP_SAMPLES) {
    return err("clip too short: " + std::to_string(n) + " samples, need " +
               std::to_string(MIN_CLIP_SAMPLES));
  }
  // Fixing the frame count to one of three values limits the input shapes that plans are asked
  // for. A threshold is the number of samples its frames need: 160 * 398 + 240 = 63920.
  const std::size_t frames = n >= 63920 ? 398 : n >= 39920 ? 248 : 148;
  const std::size_t fit = fbank_frame_count(n);
  // Centres the stretch in whole frame shifts. In 80000 samples 498 frames fit, so it starts at
  // 160 * 50 = 8000 and ends at 71920.
  const std::size_t start = kFrameShift * ((fit - frames) / 2);
  const std::size_t used = kFrameShift * frames + 240;
  engine::Tensor input;
  input.shape = {1, static_cast<std::int64_t>(frames), static_cast<std::int64_t>(FBANK_BINS)};
  input.f = compute_fbank(clip.data() + start, used);

  auto plan = plan_for_frames(frames);
  if (!plan) return plan.failure();
  auto outputs = plan.value()->run(input);
  if (!outputs) return err("run model: " + outputs.error());
  if (outputs->empty()) return err("run model: the model gave no output");
  const engine::Tensor& out = outputs->front();
  if (out.type != engine::ElementType::Float32) {
    return err(std::string("model output: tensor of element type ") +
               engine::element_type_name(out.type) + ", expected float32");
  }
  if (out.f.size() != FINGERPRINT_DIM) {
    return err("model gave " + std::to_string(out.f.size()) + " numbers, expected " +
               std::to_string(FINGERPRINT_DIM));
  }
  // Negative zero is the neutral start of a float sum, and it still compares equal to 0.0f below.
  float s = -0.0f;
  for (float v : out.f) s += v * v;
  const float norm = std::sqrt(s);
  // Tested before the division: a NaN, an infinity or an overflowing sum shows up in the norm.
  if (s == 0.0f || !std::isfinite(norm)) return err("model gave a zero or non-finite vector");
  Fingerprint fp(out.f);
  for (float& v : fp) v /= norm;
  return fp;
}

}  // namespace tv::voice
