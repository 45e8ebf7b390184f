// The page commands of the saved-call views: the records, the chat about a
// saved call with its stop, and this platform's answers for the
// speaker-voice features it does not offer.
#pragma once

#include <memory>

#include "assistant/call_chat.h"
#include "assistant/saved_call_records.h"
#include "bridge/subsystem.h"

namespace tv::assistant {

class SavedCallsSubsystem final : public bridge::Subsystem {
 public:
  SavedCallsSubsystem(std::shared_ptr<const SavedCallRecords> records,
                      std::shared_ptr<const CallChat> chat);
  std::string_view name() const override { return "saved-calls"; }
  void register_commands(bridge::CommandSink& sink) override;

 private:
  std::shared_ptr<const SavedCallRecords> records_;
  std::shared_ptr<const CallChat> chat_;
};

}  // namespace tv::assistant
