/*
 * Records each dialog and answers it from a script, or keeps its callback until the test decides.
 * show() takes the next scripted outcome or queues the callback, and answer() and drop() remove
 * queued callbacks oldest first. One mutex guards script, queue and record, and answers are
 * delivered after it is released.
 */
#include "port/testing/scripted_file_dialogs.h"

namespace tv::port::testing {

void ScriptedFileDialogs::pick_file(const FileDialogSpec& spec, FileDialogDone done) {
  show(FileDialogKind::Open, spec, std::move(done));
}

void ScriptedFileDialogs::save_file(const FileDialogSpec& spec, FileDialogDone done) {
  show(FileDialogKind::Save, spec, std::move(done));
}

void ScriptedFileDialogs::show(FileDialogKind kind, const FileDialogSpec& spec,
                               FileDialogDone done) {
  // Carries the outcome out of the lock: `done` may open another dialog, which would lock mu_
  // again.
  std::optional<FileDialogOutcome> now;
  {
    std::lock_guard lock(mu_);
    opened_.push_back({kind, spec});
    if (!script_.empty()) {
      now = std::move(script_.front());
      script_.pop_front();
    } else {
      open_.push_back(std::move(done));
    }
  }
  cv_.notify_all();
  if (now) done(std::move(*now));
}

void ScriptedFileDialogs::script(std::vector<FileDialogOutcome> outcomes) {
  std::lock_guard lock(mu_);
  // Reaches only dialogs opened later; one already open still needs answer() or drop().
  for (auto& o : outcomes) script_.push_back(std::move(o));
}

bool ScriptedFileDialogs::answer(FileDialogOutcome outcome) {
  FileDialogDone done;
  {
    std::lock_guard lock(mu_);
    if (open_.empty()) return false;
    done = std::move(open_.front());
    open_.pop_front();
  }
  done(std::move(outcome));
  return true;
}

bool ScriptedFileDialogs::drop() {
  FileDialogDone done;
  {
    std::lock_guard lock(mu_);
    if (open_.empty()) return false;
    done = std::move(open_.front());
    open_.pop_front();
  }
  return true;  // `done` goes unanswered here
}

bool ScriptedFileDialogs::wait_opened(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // Counts closed dialogs too, so waiting for the second one takes 2 even when the first was
  // answered.
  return cv_.wait_for(lock, limit, [&] { return opened_.size() >= count; });
}

std::vector<OpenedDialog> ScriptedFileDialogs::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

std::size_t ScriptedFileDialogs::open_count() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

}  // namespace tv::port::testing
