// The voices of calls as the call engine uses them: one service for the
// program, one voice session per meeting or sales call whose voice memory
// is on. The call engine feeds the session's ring with its "them" audio
// (write_voice_ring), names its lines (speaker_label_for, then
// wait_for_speaker_name), hands the event receiver to its people task and
// ends the call with end_call (on the blocking pool: it waits for the
// worker's final save).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/voice_session.h"

namespace tv::voice {

struct CallVoiceStart {
  std::string mode;
  bool voice_memory = false;
  bool rejoin = false;
  std::string session_id;
  std::optional<std::filesystem::path> recordings_dir;    // where the earlier parts lie
  std::optional<std::filesystem::path> recording_folder;  // this part's folder, if recorded
  std::uint32_t highest_shown = 0;  // the largest "Speaker {}" number the call shows
  std::uint32_t highest_part = 0;   // the highest part those names show
};

struct CallVoices {
  std::shared_ptr<VoiceHandle> handle;
  std::shared_ptr<BookEvents> events;
  std::uint32_t highest_part = 0;  // the larger of the book's and the given one
};

class VoiceService {
 public:
  struct Config {
    std::optional<std::filesystem::path> resource_dir;
    // The user's own copy, looked for when none lies beside the executable.
    std::optional<std::filesystem::path> user_voice_dir;
    std::string model_digest = std::string(expected_voice_model_digest());
    // Replaces the model loader (tests).
    std::optional<VoiceModelLoader> loader;
  };
  explicit VoiceService(Config config);
  ~VoiceService();

  void start();
  // Ends the workers of calls still running (program exit).
  void stop();

  // The voice steps of a call's start: nothing unless the mode is "meeting"
  // or "sales" and voice memory is on, or when the model file is missing.
  std::optional<CallVoices> begin_call(const CallVoiceStart& call);
  // Blocks until the call's worker made its final save and summary.
  void end_call(VoiceHandle& handle);

 private:
  Config config_;
  std::mutex mu_;
  std::vector<std::weak_ptr<VoiceHandle>> calls_;
};

}  // namespace tv::voice
