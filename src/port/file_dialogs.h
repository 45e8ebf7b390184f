// The system's open and save dialogs (port/linux/gtk_file_dialogs.cpp; a
// scripted fake in port/testing/fake_file_dialogs.cpp).
//
// A dialog has a title, named filters, an optional owner window and, for a
// save dialog, a proposed file name. It ends in one of four ways: a local
// file was chosen; the user cancelled; the place chosen is not a local file
// (a network location the system offered); or it closed without an answer
// (the dialog or the program went away first).
//
// Threads: pick_file and save_file are called on the main thread and never
// block; the dialog answers later through `done`, on the main thread, at
// most once. A `done` that is dropped without being called means the dialog
// closed unexpectedly. ask_file_dialog wraps both for a task-pool worker,
// which waits for the answer (never call it on the main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tv {
class MainRunner;
}  // namespace tv

namespace tv::port {

// One named filter. Each extension is given without its dot ("pdf") and
// matches in either letter case ("CV.PDF", "notes.Md"), although the
// system's own patterns tell cases apart.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogSpec {
  std::string title;
  std::vector<FileFilter> filters;
  // The label of the owner window; empty, or a window that does not exist,
  // leaves the dialog without one.
  std::string parent;
  // Save dialogs: the file name proposed to the user.
  std::string suggested_name;
};

struct FileDialogOutcome {
  enum class Kind {
    Chosen,     // `path` names the local file the user chose
    Cancelled,  // the user closed the dialog without a choice
    NotLocal,   // the place chosen is not a local file; `error` says why
    Closed,     // the dialog ended without an answer
  };
  Kind kind = Kind::Closed;
  std::filesystem::path path;
  std::string error;

  static FileDialogOutcome chosen(std::filesystem::path path) {
    return {Kind::Chosen, std::move(path), {}};
  }
  static FileDialogOutcome cancelled() { return {Kind::Cancelled, {}, {}}; }
  static FileDialogOutcome not_local(std::string error) {
    return {Kind::NotLocal, {}, std::move(error)};
  }
  static FileDialogOutcome closed() { return {Kind::Closed, {}, {}}; }
};

using FileDialogDone = std::function<void(FileDialogOutcome)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // An open dialog for one existing file.
  virtual void pick_file(const FileDialogSpec& spec, FileDialogDone done) = 0;
  // A save dialog; the system asks before an existing file is replaced.
  virtual void save_file(const FileDialogSpec& spec, FileDialogDone done) = 0;
};

enum class FileDialogKind { Open, Save };

// Shows the dialog on `main`'s thread and waits for its outcome. A `done`
// dropped unanswered, or `stop` raised while waiting (the program stops),
// gives Closed. Call on a task-pool worker.
FileDialogOutcome ask_file_dialog(MainRunner& main, FileDialogs& dialogs, FileDialogKind kind,
                                  FileDialogSpec spec, std::stop_token stop = {});
// The same through the dialogs `dialogs` gives now (the host's, once it is
// built); Closed when it gives none or is itself empty.
FileDialogOutcome ask_file_dialog(MainRunner& main, const std::function<FileDialogs*()>& dialogs,
                                  FileDialogKind kind, FileDialogSpec spec,
                                  std::stop_token stop = {});

// The system pattern that matches the extension in either letter case:
// "pdf" gives "*.[pP][dD][fF]"; other bytes stand for themselves, and the
// pattern's own special characters are escaped.
std::string either_case_pattern(std::string_view extension);

}  // namespace tv::port
