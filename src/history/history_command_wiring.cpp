/*
 * Connects the pages' history commands and the background sync loop to one shared HistoryService.
 * The handlers that work on entries ask the service for its store during the call, run the plain
 * command function and turn its result into the reply. start() collects what the loop needs from
 * the service, the page events and the ports, and builds the loop on its first call only; stop()
 * and the destructor end it.
 */
#include "history/history_command_wiring.h"

#include "history/history_events.h"

#include <nlohmann/json.hpp>

#include "account/token_store.h"
#include "history/history_commands.h"
#include "history/history_service.h"
#include "history/history_sync.h"
#include "net/service_requests.h"
#include "port/page_bridge.h"
#include "runtime/log.h"
#include "runtime/required.h"

namespace tv {

namespace {

using bridge::CallContext;
using bridge::Runs;
// The entries as history_entry_to_json writes them.
using Entries = bridge::WrittenAs<std::vector<HistoryEntry>>;
using R = Result<Entries>;

// Passes an error on unchanged, and otherwise moves the finished JSON into the wrapper, so the
// reply is typed as a list of entries without reading it back into one.
R entries(Result<json::Json> written) {
  if (!written) return std::move(written).take_error();
  return Entries{std::move(*written)};
}

struct GetHistoryArgs {
  TV_COMMAND_ARGS(GetHistoryArgs);
};
struct SearchHistoryArgs {
  std::string query;
  TV_COMMAND_ARGS(SearchHistoryArgs, TV_ARG(query, "query"));
};
struct DeleteHistoryEntryArgs {
  std::string id;
  TV_COMMAND_ARGS(DeleteHistoryEntryArgs, TV_ARG(id, "id"));
};
struct ClearHistoryArgs {
  TV_COMMAND_ARGS(ClearHistoryArgs);
};
struct SyncHistoryNowArgs {
  TV_COMMAND_ARGS(SyncHistoryNowArgs);
};

}  // namespace

// Declares the event that the history_changed callback set up in start() sends.
std::vector<bridge::EventDeclaration> HistorySubsystem::events() const {
  return {bridge::declaration_of(kHistoryChangedEvent)};
}

void HistorySubsystem::register_commands(bridge::CommandSink& sink) {
  // The handlers share ownership of the service and do not capture `this`, so they stay usable
  // after this object is gone.
  auto history = history_;
  sink.add<GetHistoryArgs>("get_history_cmd", Runs::Main,
                           [history](const GetHistoryArgs&, CallContext&) -> R {
                             return entries(get_history_cmd(history->store()));
                           });
  sink.add<SearchHistoryArgs>("search_history_cmd", Runs::Main,
                              [history](const SearchHistoryArgs& a, CallContext&) -> R {
                                return entries(search_history_cmd(history->store(), a.query));
                              });
  sink.add<DeleteHistoryEntryArgs>(
      "delete_history_entry_cmd", Runs::Main,
      [history](const DeleteHistoryEntryArgs& a, CallContext&) -> Status {
        HistoryStore store = history->store();
        // An error leaves the handler here with the store's text; the null of a success is
        // dropped, as the empty Status already answers the page with null.
        TV_TRY(delete_history_entry_cmd(store, a.id));
        return {};
      });
  sink.add<ClearHistoryArgs>("clear_history_cmd", Runs::Main,
                             [history](const ClearHistoryArgs&, CallContext&) -> Status {
                               HistoryStore store = history->store();
                               TV_TRY(clear_history_cmd(store));
                               return {};
                             });
  sink.add<SyncHistoryNowArgs>("sync_history_now", Runs::Main,
                               [history](const SyncHistoryNowArgs&, CallContext&) -> Status {
                                 // Only raises the signal: the reply does not wait for the sync
                                 // and tells nothing about its outcome.
                                 TV_TRY(sync_history_now(history->sync_wake()));
                                 return {};
                               });
}

HistorySubsystem::HistorySubsystem(std::shared_ptr<HistoryService> history,
                                   std::shared_ptr<port::PageEvents> events,
                                   std::shared_ptr<port::Ports> ports)
    : history_(std::move(history)), events_(std::move(events)), ports_(std::move(ports)) {}
// The loop's environment holds raw pointers into the service. `sync_` is declared last and so
// destroyed first, while `history_` still keeps their targets alive. After an explicit stop() this
// stops the loop a second time, which HistorySync::stop() has to allow.
HistorySubsystem::~HistorySubsystem() { stop(); }

void HistorySubsystem::start() {
  // A start() after a stop() reuses the same loop object with its first environment.
  if (!sync_) {
    HistorySyncEnv env;
    env.history_folder = history_->folder();
    env.clock = &history_->clock();
    env.wake = &history_->sync_wake();
    env.backoff = &history_->sync_backoff();
    env.load_settings = history_->load_settings();
    env.snapshots = &history_->snapshots();
    // required() runs here, while start() builds the callback, and not when an event is sent; the
    // same holds for the ports below.
    env.history_changed = [events = required(events_, "the page events")] {
      bridge::emit_all(events, kHistoryChangedEvent);
    };
    env.fetch_token = [ports = required(ports_, "the desktop ports")] {
      return fetch_auth_token(*ports);
    };
    env.log = [](std::string_view line) { append_log_line(line); };
    env.device_name = device_name();
    sync_ = std::make_unique<HistorySync>(std::move(env));
  }
  sync_->start();
}

void HistorySubsystem::stop() {
  // Before the first start() there is no loop, and this does nothing.
  if (sync_) sync_->stop();
}

}  // namespace tv
