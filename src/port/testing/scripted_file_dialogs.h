// A scripted stand-in for the system's file dialogs: each dialog that opens
// is recorded and answered with the next scripted outcome, or stays open
// until the test answers it (or drops it: closed without an answer).
//
// Threads: any thread; the dialogs may be opened on a worker (tests run
// main-thread posts inline) while the test answers from its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "port/file_dialogs.h"

namespace tv::port::testing {

struct OpenedDialog {
  FileDialogKind kind = FileDialogKind::Open;
  FileDialogSpec spec;
};

class ScriptedFileDialogs final : public FileDialogs {
 public:
  void pick_file(const FileDialogSpec& spec, FileDialogDone done) override;
  void save_file(const FileDialogSpec& spec, FileDialogDone done) override;

  // The next dialogs to open are answered with these, one each, in order.
  void script(std::vector<FileDialogOutcome> outcomes);
  // Answers the oldest open dialog; false when none is open.
  bool answer(FileDialogOutcome outcome);
  // The oldest open dialog ends without an answer; false when none is open.
  bool drop();
  // Waits until `count` dialogs have opened in all; false at the limit.
  bool wait_opened(std::size_t count, std::chrono::milliseconds limit);
  // Every dialog opened so far, in order.
  std::vector<OpenedDialog> opened() const;
  std::size_t open_count() const;

 private:
  void show(FileDialogKind kind, const FileDialogSpec& spec, FileDialogDone done);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<FileDialogOutcome> script_;
  std::deque<FileDialogDone> open_;
  std::vector<OpenedDialog> opened_;
};

}  // namespace tv::port::testing
