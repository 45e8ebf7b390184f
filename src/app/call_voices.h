// The speaker voices of the program's calls: the one voice service, seen
// by the call engine through its voice seam. A meeting or sales call whose
// voice memory is on gets a voice session; the call names its "them" lines
// through it, feeds its ring, and its people task reads the book's changes.
//
// Threads: start_call_voice runs on the task that sets up the call; the
// call's voice is used from its system-audio thread, its line tasks, its
// people task and its stop task at once (the voice session's own locks
// keep them apart).
#pragma once

#include <memory>
#include <optional>

#include "bridge/subsystem.h"
#include "call/call_seams.h"
#include "voice/voice_service.h"

namespace tv::app {

// The program's voice service: the speaker model is looked for under the
// "resources" folder beside the running executable.
std::shared_ptr<voice::VoiceService> make_program_voice_service();

class ProgramCallVoices final : public call::VoiceServices {
 public:
  explicit ProgramCallVoices(std::shared_ptr<voice::VoiceService> service);
  std::optional<call::StartedVoice> start_call_voice(
      const call::CallApp& app, const call::CallVoiceRequest& request) override;

 private:
  std::shared_ptr<voice::VoiceService> service_;
};

// Owns the program's voice service: at the program's stop it ends the
// workers of calls still running.
class VoicesSubsystem final : public bridge::Subsystem {
 public:
  explicit VoicesSubsystem(std::shared_ptr<voice::VoiceService> service);
  std::string_view name() const override { return "voices"; }
  void register_commands(bridge::CommandSink&) override {}
  void start() override;
  void stop() override;

 private:
  std::shared_ptr<voice::VoiceService> service_;
};

}  // namespace tv::app
