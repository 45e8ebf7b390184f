// The history subsystem: the history commands of the pages and the sync
// loop, over the program's history.
#pragma once

#include <memory>

#include "bridge/subsystem.h"
#include "port/ports.h"

namespace tv {

class HistorySync;
class HistoryService;
namespace port {
class PageEvents;
}

class HistorySubsystem final : public bridge::Subsystem {
 public:
  // The sync loop tells the pages through `events` (none: nobody is told)
  // and reads the sign-in token from the credential store of `ports`
  // (none: it never finds anyone signed in).
  explicit HistorySubsystem(std::shared_ptr<HistoryService> history,
                            std::shared_ptr<port::PageEvents> events = nullptr,
                            std::shared_ptr<port::Ports> ports = nullptr);
  ~HistorySubsystem() override;
  std::string_view name() const override { return "history"; }
  // get_history_cmd, search_history_cmd, delete_history_entry_cmd,
  // clear_history_cmd and sync_history_now.
  void register_commands(bridge::CommandSink& sink) override;
  std::vector<bridge::EventDeclaration> events() const override;
  // The history sync loop, with the background loops of the start-up.
  void start() override;
  void stop() override;

 private:
  std::shared_ptr<HistoryService> history_;
  std::shared_ptr<port::PageEvents> events_;
  std::shared_ptr<port::Ports> ports_;
  std::unique_ptr<HistorySync> sync_;
};

}  // namespace tv
