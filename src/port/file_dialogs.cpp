/*
 * Turns the callback-style dialogs into a blocking call. The worker posts the opening of the
 * dialog to the main thread and sleeps on a shared answer, which the dialog's callback, the loss
 * of that callback or a stop request brings to an end. It also builds the letter-case patterns for
 * file filters.
 */
#include "port/file_dialogs.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/main_thread.h"

namespace tv::port {

namespace {

// The one answer of one dialog. The port's callback holds it; when the last
// copy of that callback goes without having answered, the dialog counts as
// closed.
struct DialogAnswer {
  std::mutex mu;
  // The _any variant is needed because only it can wait with a stop_token.
  std::condition_variable_any cv;
  std::optional<FileDialogOutcome> outcome;

  void give(FileDialogOutcome o) {
    {
      std::lock_guard lock(mu);
      // The first answer wins: after a Chosen, the Closed that the guard gives on its way out is
      // ignored.
      if (outcome) return;
      outcome = std::move(o);
    }
    cv.notify_all();
  }
};

struct AnswerGuard {
  explicit AnswerGuard(std::shared_ptr<DialogAnswer> a) : answer(std::move(a)) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { answer->give(FileDialogOutcome::closed()); }
  std::shared_ptr<DialogAnswer> answer;
};

}  // namespace

FileDialogOutcome ask_file_dialog(MainRunner& main, FileDialogs& dialogs, FileDialogKind kind,
                                  FileDialogSpec spec, std::stop_token stop) {
  auto answer = std::make_shared<DialogAnswer>();
  auto guard = std::make_shared<AnswerGuard>(answer);
  // The task and the callback share the guard, so a task discarded before it runs also ends as
  // Closed. `dialogs` is held by reference and must outlive the task, even if a stop ends the wait
  // early.
  main.post([&dialogs, kind, spec = std::move(spec), guard]() mutable {
    FileDialogDone done = [guard](FileDialogOutcome o) { guard->answer->give(std::move(o)); };
    if (kind == FileDialogKind::Open) {
      dialogs.pick_file(spec, std::move(done));
    } else {
      dialogs.save_file(spec, std::move(done));
    }
  });
  // Without this the waiting worker would itself keep the guard alive, and a dropped callback
  // would never wake it.
  guard.reset();
  std::unique_lock lock(answer->mu);
  answer->cv.wait(lock, stop, [&] { return answer->outcome.has_value(); });
  // An answer that arrived together with the stop still counts.
  return answer->outcome ? *answer->outcome : FileDialogOutcome::closed();
}

FileDialogOutcome ask_file_dialog(MainRunner& main, const std::function<FileDialogs*()>& dialogs,
                                  FileDialogKind kind, FileDialogSpec spec, std::stop_token stop) {
  FileDialogs* d = dialogs ? dialogs() : nullptr;
  if (!d) return FileDialogOutcome::closed();
  return ask_file_dialog(main, *d, kind, std::move(spec), std::move(stop));
}

std::string either_case_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      // For 'D', 'D' - 'A' + 'a' gives 'd', and the pair is then written as [dD].
      const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
      out += '[';
      out += l;
      out += static_cast<char>(l - 'a' + 'A');
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tv::port
