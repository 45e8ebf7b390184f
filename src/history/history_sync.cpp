#include "history/history_sync.h"

#include "runtime/required.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "account/token_store.h"
#include "config/settings.h"
#include "history/history_download.h"
#include "history/history_file.h"
#include "history/history_store.h"
#include "history/history_sync_state.h"
#include "history/history_upload.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace tv {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kTransferTimeout{30};
constexpr int kMaxUploadSweeps = 50;
constexpr int kMaxDownloadPages = 40;
constexpr int kPageLimit = 500;

using Batch = std::vector<HistoryEntry>;

std::vector<std::string> ids_of(const Batch& batch) {
  std::vector<std::string> ids;
  ids.reserve(batch.size());
  for (const auto& e : batch) ids.push_back(e.id);
  return ids;
}

// One pass after its gates: the steps that talk to the service, in order.
// Each returns the failure that ends the pass, or nothing.
class Pass {
 public:
  Pass(const HistorySyncEnv& env, std::string_view token, std::stop_token stop,
       HistorySyncReport& report)
      : env_(env),
        token_(token),
        stop_(std::move(stop)),
        report_(report),
        history_path_(history_file_in(env.history_folder)),
        state_(
            sync_state_path_beside(history_path_), *env.wake,
            [&env] { return env.load_settings().sync_history; }, env.log) {}

  // When the pass's work began (after its token, account and settings).
  SteadyTime started() const { return started_; }

  std::optional<Error> run() {
    state_.record_sync_account(account_key_from_token(token_));
    const Settings settings = env_.load_settings();
    base_ = trim_api_base(settings.api_url);
    started_ = env_.clock->now();
    auto client = cloud_http_client(kTransferTimeout);
    if (!client.ok()) return client.failure();
    const SyncState owed = state_.load();
    if (auto e = send_clear(owed)) return e;
    if (auto e = send_deletes(owed)) return e;
    if (!settings.sync_history) return std::nullopt;
    if (auto e = upload(client.value())) return e;
    return download(client.value());
  }

 private:
  std::optional<Error> send_clear(const SyncState& owed) {
    if (!owed.clear_pending) return std::nullopt;
    if (auto e = stopped()) return e;
    auto done = send_authorized_request(base_, "/api/dictations", token_);
    if (!done.ok()) return done.failure();
    state_.finish_pending_clear();
    env_.log("[history-sync] history cleared on the account");
    return std::nullopt;
  }

  std::optional<Error> send_deletes(const SyncState& owed) {
    for (const auto& id : owed.pending_deletes) {
      // The file may have been edited by hand: an id that is no history id
      // never becomes part of an address.
      if (!is_valid_history_id(id)) {
        state_.forget_pending_delete(id);
        continue;
      }
      if (auto e = stopped()) return e;
      auto done = send_authorized_request(base_, "/api/dictations/" + id, token_);
      if (!done.ok()) return done.failure();
      state_.forget_pending_delete(id);
      ++report_.deletes_done;
    }
    return std::nullopt;
  }

  // Shutdown ends the pass before its next request.
  std::optional<Error> stopped() const {
    if (stop_.stop_requested()) return cloud_error::network("stopped");
    return std::nullopt;
  }

  // Marks entries the pass is finished with; a failure ends the pass.
  std::optional<Error> mark(const std::vector<std::string>& ids) {
    if (auto st = mark_history_synced(history_path_, ids, *env_.clock, env_.snapshots); !st)
      return cloud_error::unexpected(st.error());
    return std::nullopt;
  }

  std::optional<Error> upload(const http::Client& client) {
    const std::string url = base_ + "/api/dictations/sync";
    for (int sweep = 0; sweep < kMaxUploadSweeps; ++sweep) {
      Batch candidates;
      {
        std::lock_guard lock(history_lock_for(history_path_));
        auto list = load_history_file(history_path_, *env_.clock, env_.snapshots);
        if (!list) return cloud_error::unexpected(list.error());
        candidates = upload_candidates(*list);
      }
      if (candidates.empty()) return std::nullopt;
      auto batches =
          build_sync_batches(std::move(candidates), env_.device_name, kSyncBatchLimitBytes);
      // The work left, top last: batches go out in the order they were made.
      std::vector<Batch> stack(std::make_move_iterator(batches.rbegin()),
                               std::make_move_iterator(batches.rend()));
      std::uint64_t accepted = 0, refused = 0;
      while (!stack.empty()) {
        Batch batch = std::move(stack.back());
        stack.pop_back();
        if (auto e = stopped()) return e;
        const json::Json body = sync_batch_body(batch, env_.device_name);
        auto reply = get_cloud_json(client, "POST", url, token_, &body, stop_);
        if (reply.ok()) {
          accepted += batch.size();
          if (auto e = mark(ids_of(batch))) return e;
          continue;
        }
        const Error& error = reply.failure();
        const bool too_large = error.code == ErrorCode::ServerAnswered && error.status == 413;
        const bool refused_entries =
            error.code == ErrorCode::ServerAnswered && (error.status == 400 || error.status == 422);
        if (!too_large && !refused_entries) return error;
        if (batch.size() == 1) {
          env_.log("[history-sync] server answered " + std::to_string(error.status) +
                   " to one entry (" + std::to_string(text::code_point_count(batch[0].text)) +
                   " chars); kept here only");
          if (auto e = mark({batch[0].id})) return e;
          ++refused;
          continue;
        }
        if (too_large) {
          // Halves: the first ⌊n/2⌋ go out next, the rest after them.
          const auto half = static_cast<std::ptrdiff_t>(batch.size() / 2);
          Batch rest(std::make_move_iterator(batch.begin() + half),
                     std::make_move_iterator(batch.end()));
          batch.resize(static_cast<std::size_t>(half));
          stack.push_back(std::move(rest));
          stack.push_back(std::move(batch));
        } else {
          // One by one, in the batch's order, before anything already waiting.
          for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            stack.push_back(Batch{std::move(*it)});
        }
      }
      report_.sent += accepted + refused;
    }
    return std::nullopt;
  }

  std::optional<Error> download(const http::Client& client) {
    for (int page_no = 0; page_no < kMaxDownloadPages; ++page_no) {
      if (auto e = stopped()) return e;
      const std::uint64_t since = state_.load().since_ms;
      const std::string url = base_ + "/api/dictations?since_ms=" + std::to_string(since) +
                              "&limit=" + std::to_string(kPageLimit);
      auto reply = get_cloud_json(client, "GET", url, token_, nullptr, stop_);
      if (!reply.ok()) return reply.failure();
      auto page = read_history_page(reply.value(), stop_);
      if (auto e = stopped()) return e;
      if (!page) return cloud_error::unexpected(page.error());
      const bool had_entries = !page->entries.empty();
      if (had_entries) {
        const std::vector<std::string> pending = state_.load().pending_deletes;
        // The page is folded before the history lock is taken: however long
        // it is, an entry saved meanwhile (a dictation) waits only for the
        // short apply below, and is part of the list it applies to.
        const PageMerge merge(std::move(page->entries), pending, stop_);
        if (auto e = stopped()) return e;
        std::lock_guard lock(history_lock_for(history_path_));
        auto list = load_history_file(history_path_, *env_.clock, env_.snapshots);
        if (!list) return cloud_error::unexpected(list.error());
        std::set<std::string> known;
        for (const auto& e : *list) known.insert(e.id);
        if (merge.apply(*list)) {
          if (auto st = save_history_file(history_path_, *list, env_.snapshots); !st)
            return cloud_error::unexpected(st.error());
          for (const auto& e : *list)
            if (!known.count(e.id)) ++report_.new_entries;
          report_.changed = true;
        }
      }
      // Only after the page's entries are saved: a crash before this point
      // fetches the page again, and a merged page changes nothing twice.
      state_.advance_sync_since(page->next_since_ms);
      if (!had_entries || !page->has_more) break;
    }
    return std::nullopt;
  }

  const HistorySyncEnv& env_;
  std::string_view token_;
  std::stop_token stop_;
  HistorySyncReport& report_;
  fs::path history_path_;
  HistorySyncState state_;
  std::string base_;
  SteadyTime started_{};
};

}  // namespace

namespace {
HistorySyncEnv checked(HistorySyncEnv env) {
  required(env.clock, "the clock");
  required(env.fetch_token, "the sign-in token");
  required(env.load_settings, "the settings");
  required(env.log, "the log");
  required(env.history_changed, "the history-changed event");
  if (env.device_name.empty()) throw MissingPart("the device name");
  return env;
}
}  // namespace

HistorySync::HistorySync(HistorySyncEnv env) : env_(checked(std::move(env))) {
  if (!env_.wake) {
    own_wake_ = std::make_unique<WakeSignal>();
    env_.wake = own_wake_.get();
  }
  if (!env_.backoff) {
    own_backoff_ = std::make_unique<BackoffSlot>(*env_.clock);
    env_.backoff = own_backoff_.get();
  }
}

HistorySync::~HistorySync() { stop(); }

void HistorySync::start() {
  if (thread_.joinable()) return;
  thread_ = spawn_named("history-sync", [this](std::stop_token st) { run_history_sync_loop(st); });
}

void HistorySync::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

void HistorySync::run_history_sync_loop(std::stop_token stop) {
  const Clock& clock = *env_.clock;
  if (!clock.sleep_for(env_.first_wait, stop)) return;
  for (;;) {
    (void)sync_history_once(stop);
    const WakeResult woke = env_.wake->wait_for(env_.interval, stop, clock);
    if (woke == WakeResult::Stopped) return;
    // Wakes raised during these 2 s stay pending and end the next wait.
    if (woke == WakeResult::Woken && !clock.sleep_for(env_.after_wake, stop)) return;
  }
}

HistorySyncReport HistorySync::sync_history_once(std::stop_token stop) {
  HistorySyncReport report;
  // Without a history folder there is nothing to sync, and no file is ever
  // read or written in the current folder.
  if (env_.history_folder.empty()) return report;
  if (cloud_backoff_active(*env_.backoff)) return report;
  std::optional<SecretText> token = env_.fetch_token();
  if (!token || token->empty()) return report;
  report.ran = true;
  Pass pass(env_, token->view(), stop, report);
  report.failure = pass.run();
  if (report.failure) {
    switch (report.failure->code) {
      case ErrorCode::CloudNotAvailable:
        start_cloud_backoff(*env_.backoff);
        break;
      case ErrorCode::SignedOut:
        break;
      default:
        // A request cut short by shutdown is no failure worth a line.
        if (!stop.stop_requested())
          env_.log("[history-sync] failed, retrying later: " +
                   outside_text(report.failure->message));
        break;
    }
    return report;
  }
  if (report.sent + report.new_entries + report.deletes_done > 0) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(env_.clock->now() - pass.started())
            .count();
    env_.log("[history-sync] synced: " + std::to_string(report.sent) + " sent, " +
             std::to_string(report.new_entries) + " new from other computers, " +
             std::to_string(report.deletes_done) + " deletes, " + std::to_string(ms) + "ms");
  }
  if (report.changed) env_.history_changed();
  return report;
}

}  // namespace tv
