// The names the user gives the speakers of a call: name_speakers for the
// running call (the island's people panel, and again after a merge with the
// names that moved), name_record_speakers for a saved call record (the
// dashboard's calls page). Both only hand the names to the service, which
// keeps them per call; nothing changes here and no event is sent.
//
// Threads: each command blocks its task for its one request; several may
// run at once and share nothing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "bridge/subsystem.h"
#include "call/call_session.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"
#include "runtime/strict_json.h"

namespace tv::assistant {

struct SpeakerNamesParts {
  // The running call, or null.
  std::function<std::shared_ptr<call::CallSession>()> current_call;
  // The stored sign-in token, or "Sign in to Talvoruna first".
  std::function<Result<SecretText>()> token;
  // The API base address, read afresh.
  std::function<std::string()> api_base;
  // The whole request of name_record_speakers.
  std::chrono::milliseconds record_timeout{20'000};
  // The whole request of name_speakers (the call's client has no limit of
  // its own; a connection that never answers must not hold the page).
  std::chrono::milliseconds running_timeout{20'000};
};

class SpeakerNames {
 public:
  explicit SpeakerNames(SpeakerNamesParts parts);
  // PUT {call's base}/api/interview/sessions/{id}/speakers with the call's
  // client and token.
  Status name_speakers(const json::Json& names) const;
  // PUT {base}/api/interview/records/{id}/speakers, the id as one path
  // segment, with a client and token of its own.
  Status name_record_speakers(const std::string& id, const json::Json& names) const;

 private:
  SpeakerNamesParts parts_;
};

class SpeakerNamesSubsystem final : public bridge::Subsystem {
 public:
  explicit SpeakerNamesSubsystem(SpeakerNamesParts parts);
  std::string_view name() const override { return "speaker-names"; }
  void register_commands(bridge::CommandSink& sink) override;

 private:
  std::shared_ptr<const SpeakerNames> names_;
};

}  // namespace tv::assistant
