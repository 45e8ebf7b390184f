// The speaker model: a local ONNX network that maps 80 filterbank values per
// 10 ms frame to 192 numbers characterising a voice. It is checked by its
// SHA-256 digest before it is parsed, and keeps one runnable plan per input
// length (the clip lengths in use give three).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

namespace tv::voice {

namespace engine {
class Network;
class Plan;
}  // namespace engine

inline constexpr std::size_t FINGERPRINT_DIM = 192;
inline constexpr std::size_t MIN_CLIP_SAMPLES = 24000;
// Names the model and its version; every saved voice book records it.
inline constexpr std::string_view kVoiceModelTag = "campplus-zhen@aa3cfc16";
inline constexpr std::string_view kVoiceModelFileName =
    "3dspeaker_speech_campplus_sv_zh_en_16k-common_advanced.onnx";
// The model file is read whole; a file beyond this is not a speaker model.
inline constexpr std::uintmax_t kMaxVoiceModelBytes = 512ull * 1024 * 1024;

// 192 values of unit length.
using Fingerprint = std::vector<float>;

// The digest of the model file that ships with this build (a build value;
// empty when the build ships none).
std::string_view expected_voice_model_digest();

// SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// What the voice worker uses of a loaded model. Owned by the worker.
class SpeakerEmbedder {
 public:
  virtual ~SpeakerEmbedder() = default;
  virtual Result<Fingerprint> embed_clip(const std::vector<float>& clip) = 0;
  virtual std::size_t cached_plan_count() const = 0;
};

class VoiceModel final : public SpeakerEmbedder {
 public:
  explicit VoiceModel(std::shared_ptr<const engine::Network> model);
  ~VoiceModel() override;

  Result<Fingerprint> embed_clip(const std::vector<float>& clip) override;
  std::size_t cached_plan_count() const override;
  // The plan for input [1, frames, 80]; built once per frame count, never
  // under the cache lock.
  Result<std::shared_ptr<engine::Plan>> plan_for_frames(std::size_t frames);

 private:
  std::shared_ptr<const engine::Network> model_;
  mutable std::mutex mu_;
  std::map<std::size_t, std::shared_ptr<engine::Plan>> plans_;
};

// Reads, verifies, parses and warms up (248 frames) the model at `path`;
// logs "[voice] model ... loaded". The expected digest is the build's
// unless a caller (a test) gives another.
Result<std::unique_ptr<VoiceModel>> load_voice_model(const std::filesystem::path& path,
                                                     std::string_view expected_digest);
Result<std::unique_ptr<VoiceModel>> load_voice_model(const std::filesystem::path& path);

// `resource_dir`/voice/<model file name>; fails when the program's resource
// folder is not known. Does not look at the file.
Result<std::filesystem::path> voice_model_path(
    const std::optional<std::filesystem::path>& resource_dir);

// The folder of the user's own copy of the model: `data_home` (the system's
// $XDG_DATA_HOME, ~/.local/share by default) /talvoruna/voice; nothing when
// the data folder is not known.
std::optional<std::filesystem::path> user_voice_model_dir(
    const std::optional<std::filesystem::path>& data_home);

// The model file where it is found: in `voice/` of the resource folder beside
// the executable first, then in the user's folder; nothing when in neither.
std::optional<std::filesystem::path> find_voice_model(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& user_dir);

// A one-shot loader holding the model path: calling it loads the model.
using VoiceModelLoader = std::function<Result<std::unique_ptr<SpeakerEmbedder>>()>;
VoiceModelLoader make_voice_model_loader(
    std::filesystem::path path,
    std::string expected_digest = std::string(expected_voice_model_digest()));

}  // namespace tv::voice
