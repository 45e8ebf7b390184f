// The end of a call around its stop: the program ending a call by itself
// (once per call, however many tasks ask), the list of session ids whose
// stop still runs, the mark that the transcript must come from the saved
// audio, the last step for the call's audio, and two small queries.
//
// Threads: any thread. end_call never waits for the stop; finish_call_audio
// blocks on the disk (run it on a blocking worker).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "call/call_session.h"

namespace tv::call {

// The ids whose stop is running; an id may stand on it more than once.
class StoppingCalls {
 public:
  class Guard {
   public:
    Guard(StoppingCalls* list, std::string id) : list_(list), id_(std::move(id)) {}
    Guard(Guard&& o) noexcept : list_(std::exchange(o.list_, nullptr)), id_(std::move(o.id_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (list_) list_->forget(id_);
    }
    const std::string& id() const { return id_; }

   private:
    StoppingCalls* list_;
    std::string id_;
  };
  // The stop takes the call out of the slot, then marks it here; the id
  // leaves the list when the guard goes.
  Guard mark(const std::string& id);
  bool is_stopping(const std::string& id) const;  // exact, case matters
  void forget(const std::string& id);             // removes the first equal entry

 private:
  mutable std::mutex mu_;
  std::vector<std::string> ids_;
};

// Ends the call by the program's own decision: nothing once its stop has
// begun or a reason is already recorded; otherwise logs, emits
// "interview-stopping" and starts the stop as a task.
void end_call(CallSession& session, EndReason reason);

// Marks the recording (first reason kept, only that one logged).
void mark_for_saved_audio_transcript(CallSession& session, const std::string& reason);

// Finishes and joins the recording, deletes it when discarded, emits
// "recording-ready" and wakes the cloud-audio upload for a kept, ready one.
void finish_call_audio(const CallApp& app, const std::shared_ptr<CallRecording>& recording,
                       bool discard, const std::optional<std::filesystem::path>& recordings,
                       const std::function<void()>& wake_cloud_audio);

bool is_call_live(const CallSlot& slot);

}  // namespace tv::call
