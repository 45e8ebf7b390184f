/*
 * Builds the delivery queue, the held slot and the live transcription, and fills the environment's
 * callbacks so that they reach one another. The queue comes first, made from the environment as it
 * was passed in; the slot then gets callbacks that lead to the queue, and last the queue gets two
 * that lead back to the slot.
 */
#include "dictation/delivery_services.h"

#include "runtime/required.h"

namespace tv::dictation {

DeliveryServices::DeliveryServices(DictationEnv env, QueueEnv queue_env, LiveSessionEnv live_env)
    : env_(std::move(env)) {
  require_complete(env_, EnvCheck::BeforeTheSeams);
  required(queue_env.active_journal, "the journal being written");
  queue_ = std::make_shared<DeliveryQueue>(env_, std::move(queue_env));
  // The callbacks hold weak pointers, as strong ones would let the queue and the slot keep each
  // other alive. Once the queue is gone they do nothing, and keep_unsaved answers false, which its
  // caller reads as not kept.
  std::weak_ptr<DeliveryQueue> q = queue_;
  env_.clear_refusal_holdback = [q] {
    if (auto queue = q.lock()) queue->clear_refusal_holdback();
  };
  env_.keep_unsaved = [q](UnsavedRecording recording) {
    auto queue = q.lock();
    return queue && queue->keep_unsaved(std::move(recording));
  };
  env_.keep_text = [q](KeptText kept) {
    if (auto queue = q.lock()) queue->keep_text(std::move(kept));
  };
  HeldEnv held_env;
  held_env.clear_refusal_holdback = env_.clear_refusal_holdback;
  held_env.emit_pending_changed = [q] {
    if (auto queue = q.lock()) queue->emit_pending_changed();
  };
  held_ = std::make_shared<HeldDictationSlot>(env_, std::move(held_env));
  std::weak_ptr<HeldDictationSlot> h = held_;
  queue_->set_is_held_path([h](const std::filesystem::path& p) {
    auto held = h.lock();
    return held && held->is_held_path(p);
  });
  queue_->set_offer_text([h](HeldRecording recording, std::string text) {
    if (auto held = h.lock()) held->offer_text(std::move(recording), std::move(text));
  });
  live_ = std::make_shared<SonioxLiveTranscription>(std::move(live_env));
  env_.held = held_;
  env_.live = live_;
}

DeliveryServices::~DeliveryServices() { stop(); }

void DeliveryServices::register_commands(bridge::CommandSink& sink) {
  held_->register_commands(sink);
}

void DeliveryServices::start() { queue_->start(); }

void DeliveryServices::stop() {
  // The destructor comes through here too, so both stops can run twice on one object.
  held_->stop();
  queue_->stop();
}

void DeliveryServices::prewarm_live_stt() {
  const Settings s = env_.load_settings();
  if (s.stt_engine != "soniox") return;
  auto token = env_.load_auth_token();
  // The first test catches a token that failed to load, the second one that is absent; both end
  // without a message.
  if (!token || !*token) return;
  live_->prefetch(s.api_url, std::string((*token)->view()));
}

}  // namespace tv::dictation
