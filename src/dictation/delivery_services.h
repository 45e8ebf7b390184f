// What keeps a dictation from being lost, built together because each uses
// the others: the live transcription (with its key kept ready), the
// delivery queue with the journal recovery at launch, and the held
// dictation. dictation_env() is the environment the dictation road is
// built with, its seams filled with these.
#pragma once

#include <memory>

#include "dictation/delivery_queue.h"
#include "dictation/dictation_env.h"
#include "dictation/held_dictation.h"
#include "dictation/live_session.h"

namespace tv::bridge {
class CommandSink;
}

namespace tv::dictation {

class DeliveryServices {
 public:
  // The queue's `active_journal` and the live session's clock, feed and key
  // request are required.
  DeliveryServices(DictationEnv env, QueueEnv queue_env, LiveSessionEnv live_env);
  ~DeliveryServices();
  DeliveryServices(const DeliveryServices&) = delete;
  DeliveryServices& operator=(const DeliveryServices&) = delete;

  const DictationEnv& dictation_env() const { return env_; }
  void register_commands(bridge::CommandSink& sink);
  // The queue task (recovery first) and, for live transcription, a key.
  void start();
  void stop();
  // At launch: a key for the first live dictation when Soniox is the engine.
  void prewarm_live_stt();

  DeliveryQueue& queue() { return *queue_; }
  HeldDictationSlot& held() { return *held_; }
  SonioxLiveTranscription& live() { return *live_; }

 private:
  DictationEnv env_;
  std::shared_ptr<DeliveryQueue> queue_;
  std::shared_ptr<HeldDictationSlot> held_;
  std::shared_ptr<SonioxLiveTranscription> live_;
};

}  // namespace tv::dictation
