// Transcription of audio and video files: the job that checks a file and
// sends it (one at a time in the whole program, cancellable from another
// command), and the page commands over it: a picked or dropped file goes to
// the history, a saved call's audio becomes the call's transcript.txt.
//
// Threads: run_file_transcription and the commands that use it block for the
// whole upload: run them on the task pool. cancel_file_transcription never
// blocks and may be called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "bridge/page_events.h"
#include "bridge/subsystem.h"
#include "cloud/transcription_upload.h"
#include "config/settings.h"
#include "runtime/clock.h"
#include "runtime/main_thread.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv {
class HistoryService;
}
namespace tv::port {
class FileDialogs;
class PageEvents;
}  // namespace tv::port
namespace tv::call {
class RecordingCommands;
}

namespace tv::cloud {

inline constexpr std::string_view kCancelledText = "cancelled";

// To every page once a saved call's transcript is kept; the call's id.
inline constexpr bridge::Event<std::string> kSavedAudioTranscribedEvent{"saved-audio-transcribed"};

struct FileTranscriptionParts {
  // The stored sign-in token: none when signed out, an error when it cannot
  // be read.
  std::function<Result<std::optional<SecretText>>()> load_token;
  std::function<Settings()> load_settings;
  // Each upload-progress event (the dashboard's).
  std::function<void(const UploadProgress&)> progress;
  std::function<void(std::string_view)> log;
  const Clock* clock = nullptr;
  std::chrono::milliseconds connect_timeout{15'000};
  // None: the limit by the file's size.
  std::optional<std::chrono::milliseconds> total_timeout;
};

class FileTranscriptions {
 public:
  explicit FileTranscriptions(FileTranscriptionParts parts);

  // The transcript, or the user text ("cancelled", code Cancelled, after
  // cancel_file_transcription).
  Result<FileTranscript> run_file_transcription(const std::filesystem::path& path,
                                                bool use_custom_words);
  // Asks the upload in flight, if any, to stop; does nothing else.
  void cancel_file_transcription();

  const FileTranscriptionParts& parts() const { return parts_; }

 private:
  struct UploadTask {
    std::stop_source stop;
    bool finished = false;  // under mu_
  };
  FileTranscriptionParts parts_;
  std::mutex mu_;
  std::shared_ptr<UploadTask> slot_;
};

// The wait of transcribe_saved_call for audio that is still being saved.
struct SavedCallWait {
  std::chrono::milliseconds poll{500};
  std::chrono::seconds limit{89};
};

// The name proposed for a transcript saved as text: the stem of the
// transcribed file's name (up to its last ".", unless that is its first
// character) with ".txt"; "Transcript.txt" for a blank stem.
std::string transcript_text_name(std::string_view file_name);

// The page commands pick_transcribe_file, transcribe_file_cmd,
// transcribe_saved_call, cancel_transcribe_file and save_transcript_txt.
class FileTranscriptionSubsystem final : public bridge::Subsystem {
 public:
  // `dialogs` gives the system's file dialogs (null before the host exists:
  // a dialog then ends as closed); they open on `main`'s thread.
  FileTranscriptionSubsystem(std::shared_ptr<FileTranscriptions> jobs,
                             std::shared_ptr<HistoryService> history,
                             std::shared_ptr<const call::RecordingCommands> recordings,
                             std::shared_ptr<port::PageEvents> events,
                             std::function<port::FileDialogs*()> dialogs,
                             std::shared_ptr<MainRunner> main, SavedCallWait wait = {});
  std::string_view name() const override { return "file-transcription"; }
  void register_commands(bridge::CommandSink& sink) override;
  std::vector<bridge::EventDeclaration> events() const override;
  // Ends the dialogs still waiting for an answer.
  void stop() override { stop_.request_stop(); }

  // The chosen file's path, or none when the user cancelled.
  Result<std::optional<std::string>> pick_transcribe_file() const;
  Result<FileTranscriptionResult> transcribe_file(const std::string& path) const;
  Result<std::string> transcribe_saved_call(const std::string& id, std::stop_token stop) const;
  // True once written; false when the user cancelled.
  Result<bool> save_transcript_txt(const std::string& file_name, const std::string& text) const;

 private:
  std::function<port::FileDialogs*()> dialogs_;
  std::shared_ptr<MainRunner> main_;
  std::stop_source stop_;
  std::shared_ptr<FileTranscriptions> jobs_;
  std::shared_ptr<HistoryService> history_;
  std::shared_ptr<const call::RecordingCommands> recordings_;
  std::shared_ptr<port::PageEvents> events_;
  SavedCallWait wait_;
};

}  // namespace tv::cloud
