// The history subsystem: the history commands of the pages, over the
// process's history.
#pragma once

#include "bridge/subsystem.h"

namespace tv {

class HistorySubsystem final : public bridge::Subsystem {
 public:
  std::string_view name() const override { return "history"; }
  // get_history_cmd, search_history_cmd, delete_history_entry_cmd,
  // clear_history_cmd and sync_history_now.
  void register_commands(bridge::CommandSink& sink) override;
};

}  // namespace tv
