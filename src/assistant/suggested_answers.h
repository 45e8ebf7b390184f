// Suggested answers during a live call: the answer request that the island's
// button or typed question (the command interview_answer) and the answer
// keys (Win+Enter, Win+Shift+Enter) both run. It waits a moment for the
// other side to finish speaking and for their newest words to be
// transcribed, decides which words the answer is for, posts the recent
// transcript to the service and forwards the streamed answer to the pages
// as interview-answer-start, -delta, -done and -error. At most one request
// runs per call; one made while another is under way is dropped.
//
// Threads: request_answer blocks its caller for the whole answer (its waits
// sleep on the call's clock, the request on the HTTP client): run it on the
// task pool. Several may run at once; they meet only in the call's
// answer_in_progress flag and its last_answer_request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/subsystem.h"
#include "call/call_app.h"
#include "call/call_audio_feed.h"
#include "call/call_session.h"
#include "runtime/result.h"

namespace tv::assistant {

struct AnswerRequest {
  std::optional<std::string> depth;     // none: "short"
  std::optional<std::string> question;  // typed; present (even empty): no waiting
  std::optional<std::string> source;    // for the log only; none: "?"
};

// The limits of one answer's reply stream.
struct AnswerLimits {
  // The response head and the first body chunk, from the request's start.
  std::chrono::milliseconds first_bytes{15'000};
  // Each later chunk, from the start of each wait.
  std::chrono::milliseconds between_chunks{25'000};
  // The body of a refusal.
  std::chrono::milliseconds refusal_body{25'000};
};

struct AnswerParts {
  // Events to every page, the log and the clock of the waits.
  call::CallApp app;
  // The running call, or null.
  std::function<std::shared_ptr<call::CallSession>()> current_call;
  // The last sound of each side, written by the call's level metering.
  std::shared_ptr<call::CallSoundTimes> sounds;
  AnswerLimits limits;
};

class SuggestedAnswers {
 public:
  explicit SuggestedAnswers(AnswerParts parts);

  // Success once the answer has streamed (or the request was dropped as one
  // was under way); otherwise the user text, which interview-answer-error
  // has already carried when a start event went out.
  Status request_answer(AnswerRequest request) const;

  // The answer keys' request ("short" or "deep"), started as a task of its
  // own; its outcome is dropped: the pages learn it from the events.
  void run_shortcut_answer(const std::string& depth) const;

 private:
  AnswerParts parts_;
};

// The command interview_answer over `answers`.
class AssistantSubsystem final : public bridge::Subsystem {
 public:
  explicit AssistantSubsystem(std::shared_ptr<const SuggestedAnswers> answers);
  std::string_view name() const override { return "assistant"; }
  void register_commands(bridge::CommandSink& sink) override;

 private:
  std::shared_ptr<const SuggestedAnswers> answers_;
};

}  // namespace tv::assistant
