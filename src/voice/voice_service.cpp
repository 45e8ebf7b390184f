/*
 * Starts and stops the voice sessions of calls. begin_call checks the mode and the voice memory
 * setting, looks up the earlier book on a rejoin and starts the session. It notes the handle in
 * calls_ only weakly, so the list doesn't keep a finished call alive. stop, which the destructor
 * also runs, stops the workers of the handles still alive.
 */
#include "voice/voice_service.h"

#include <algorithm>

#include "voice/book_file.h"

namespace tv::voice {

VoiceService::VoiceService(Config config) : config_(std::move(config)) {}
VoiceService::~VoiceService() { stop(); }

void VoiceService::start() {}

void VoiceService::stop() {
  // Handles are collected under mu_ but stopped after it is free, so joining a worker doesn't hold
  // up begin_call.
  std::vector<std::shared_ptr<VoiceHandle>> running;
  {
    std::lock_guard lock(mu_);
    for (auto& weak : calls_) {
      if (auto handle = weak.lock()) running.push_back(std::move(handle));
    }
    calls_.clear();
  }
  for (auto& handle : running) stop_voice_worker(*handle);
}

std::optional<CallVoices> VoiceService::begin_call(const CallVoiceStart& call) {
  if ((call.mode != "meeting" && call.mode != "sales") || !call.voice_memory) return std::nullopt;
  std::optional<std::filesystem::path> earlier;
  if (call.rejoin && call.recordings_dir) {
    earlier = find_latest_call_book(*call.recordings_dir, call.session_id, kVoiceModelTag);
  }
  VoiceSessionOptions options;
  options.resource_dir = config_.resource_dir;
  options.user_voice_dir = config_.user_voice_dir;
  options.model_digest = config_.model_digest;
  options.loader = config_.loader;
  auto started = start_voice_session(earlier, call.recording_folder, call.highest_shown, options);
  if (!started) return std::nullopt;
  CallVoices voices;
  voices.handle = started->handle;
  voices.events = started->events;
  voices.highest_part = std::max(highest_key_part(*started->handle), call.highest_part);
  std::lock_guard lock(mu_);
  // Ended calls are cleared out at each start, so the list doesn't grow with every call.
  std::erase_if(calls_, [](const std::weak_ptr<VoiceHandle>& w) { return w.expired(); });
  calls_.push_back(voices.handle);
  return voices;
}

void VoiceService::end_call(VoiceHandle& handle) { stop_voice_worker(handle); }

}  // namespace tv::voice
