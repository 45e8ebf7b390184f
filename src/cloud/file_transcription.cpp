/*
 * Turns a path into a transcript: bad input is refused, the single upload slot is claimed, a
 * blocking upload runs, and its outcome becomes user text plus a log line. The page commands build
 * on that job. One records the text in the history, one stores it with a saved call, and two ask
 * for a path through a file dialog. They share one job object, so a cancel on the main thread
 * reaches an upload running on a task thread through the slot guarded by mu_.
 */
#include "cloud/file_transcription.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <exception>
#include <utility>

#include "bridge/command_args.h"
#include "bridge/page_events.h"
#include "call/recording_commands.h"
#include "dictation/transcription_request.h"
#include "cloud/cloud_events.h"
#include "history/history_events.h"
#include "history/history_service.h"
#include "history/history_store.h"
#include "port/file_dialogs.h"
#include "runtime/assign_or_return.h"
#include "runtime/atomic_file.h"
#include "runtime/required.h"
#include "runtime/text.h"

namespace tv::cloud {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

// Both cancel paths, the wait for saved audio and the upload itself, build their error here.
// transcribe_saved_call tells a cancel from a failure by the code, not by the text.
Error cancelled() { return Error{ErrorCode::Cancelled, std::string(kCancelledText)}; }

// Integer division rounds down: 900,000 bytes is logged as 0 and 10,485,760 bytes as 10.
std::string whole_mib(std::uint64_t size) { return std::to_string(size / kMiB); }

// Whole milliseconds since `start`.
std::string elapsed_ms(const Clock& clock, SteadyTime start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
}

}  // namespace

FileTranscriptions::FileTranscriptions(FileTranscriptionParts parts) : parts_(std::move(parts)) {
  // These four are used later without a null test, so a missing one is caught at construction. The
  // progress callback is not checked here; it is handed on to the upload.
  required(parts_.load_token, "the token reader");
  required(parts_.load_settings, "the settings reader");
  required(parts_.log, "the log");
  required(parts_.clock, "the clock");
}

// The order of the checks decides which text the user sees: the file first, then the sign-in, then
// the busy slot. A folder or an unknown type therefore gets its own text even while another upload
// is running.
Result<FileTranscript> FileTranscriptions::run_file_transcription(const std::filesystem::path& path,
                                                                  bool use_custom_words) {
  const std::string name = file_name_of(path);
  // stat follows links: a link to a file is that file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return err("Talvoruna couldn't open that file. It may have been moved or deleted.");
  // This comes before the type check, so a folder named "folder.mp3" is not accepted on its
  // extension.
  if (S_ISDIR(st.st_mode)) return err("That's a folder. Choose an audio or video file.");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Something that is neither a file nor a folder, such as a pipe, goes in with size 0 and is
  // refused as empty when its extension is a known one.
  auto prepared = prepare_file_upload(name, S_ISREG(st.st_mode) ? size : 0);
  if (!prepared) {
    parts_.log("[upload] refused (" + whole_mib(size) + " MB, ." + file_extension_lower(name) +
               ")");
    return std::move(prepared).take_error();
  }
  // There are two levels of failure: a token that cannot be read returns its own error here, while
  // a successful read that holds nothing means signed out.
  TV_ASSIGN_OR_RETURN(auto token, parts_.load_token());
  if (!token) return err("Sign in to Talvoruna to transcribe files.");
  // One copy serves the whole upload, so the language, the words and the address come from the
  // same moment even if the settings change meanwhile.
  const Settings settings = parts_.load_settings();

  TranscriptionUpload upload;
  upload.path = path;
  upload.prepared = *prepared;
  upload.token = std::move(*token);
  upload.form_fields.emplace_back("language", settings.language);
  // With custom words off an empty list goes in, and the form then carries no words field. With
  // two words they travel in one field, separated by a newline.
  for (auto& field : dictation::transcription_form_fields(
           use_custom_words ? settings.custom_words : std::vector<std::string>{}, false,
           std::nullopt))
    upload.form_fields.push_back(std::move(field));
  upload.api_url = settings.api_url;
  upload.size = size;
  upload.progress = parts_.progress;
  upload.connect_timeout = parts_.connect_timeout;
  upload.total_timeout = parts_.total_timeout;

  // This call keeps its own reference, so the stop source stays alive after slot_ is cleared.
  auto task = std::make_shared<UploadTask>();
  {
    std::lock_guard lock(mu_);
    // The test and the claim share one lock, so two callers cannot both find the slot free. The
    // log callback also runs under mu_ here and must not call cancel_file_transcription, which
    // takes the same non-recursive mutex.
    if (slot_ && !slot_->finished)
      return err("Already transcribing a file. Wait for it to finish, or cancel it.");
    parts_.log("[upload] started (" + whole_mib(size) + " MB, ." + prepared->extension + ")");
    slot_ = task;
  }
  const SteadyTime start = parts_.clock->now();
  TranscriptionOutcome outcome;
  std::string fault;
  // The upload runs without mu_, or a cancel would block until it ended. Exceptions are held back
  // so that the slot is released below; a task left unfinished in slot_ would make later uploads
  // fail as busy.
  try {
    outcome = upload_for_transcription(upload, task->stop.get_token());
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  {
    std::lock_guard lock(mu_);
    // From here on a cancel finds nothing to stop, and the next upload is admitted even while this
    // call is still logging its result.
    task->finished = true;
    if (slot_ == task) slot_.reset();
  }
  const std::string ms = elapsed_ms(*parts_.clock, start);
  // This must come before the outcome is read: after a throw, outcome still has its default value
  // and says nothing about the upload. The detail goes to the log and the user gets a general
  // text.
  if (!fault.empty()) {
    parts_.log("[upload] failed after " + ms + "ms: task error " + fault);
    return err("Something went wrong while transcribing. Try again.");
  }
  // The log counts code points, not bytes: "Grüße" is 5 chars although it takes 7 bytes in UTF-8.
  if (auto* done = std::get_if<FileTranscript>(&outcome)) {
    parts_.log("[upload] transcribed in " + ms + "ms (" +
               std::to_string(text::code_point_count(done->text)) + " chars)");
    return std::move(*done);
  }
  if (auto* failed = std::get_if<UploadFailure>(&outcome)) {
    parts_.log("[upload] failed after " + ms + "ms: " + failed->log_text);
    return err(failed->user_text);
  }
  parts_.log("[upload] cancelled after " + ms + "ms");
  return cancelled();
}

void FileTranscriptions::cancel_file_transcription() {
  std::lock_guard lock(mu_);
  // The slot is not cleared here. The running call does that once its upload has returned, so a
  // new upload is still refused as busy until then.
  if (slot_ && !slot_->finished) slot_->stop.request_stop();
}

namespace {

// The quoted names are the keys the page sends; they can differ from the members, as "fileName"
// does from file_name. The handlers below do not read app.
struct TranscribeFileArgs {
  bridge::AppArg app;
  std::string path;
  TV_COMMAND_ARGS(TranscribeFileArgs, TV_ARG(app, "app"), TV_ARG(path, "path"));
};
struct TranscribeSavedCallArgs {
  bridge::AppArg app;
  std::string id;
  TV_COMMAND_ARGS(TranscribeSavedCallArgs, TV_ARG(app, "app"), TV_ARG(id, "id"));
};
struct CancelTranscribeFileArgs {
  TV_COMMAND_ARGS(CancelTranscribeFileArgs);
};
struct PickTranscribeFileArgs {
  bridge::AppArg app;
  TV_COMMAND_ARGS(PickTranscribeFileArgs, TV_ARG(app, "app"));
};
struct SaveTranscriptTxtArgs {
  bridge::AppArg app;
  std::string file_name;
  std::string text;
  TV_COMMAND_ARGS(SaveTranscriptTxtArgs, TV_ARG(app, "app"), TV_ARG(file_name, "fileName"),
                  TV_ARG(text, "text"));
};

}  // namespace

FileTranscriptionSubsystem::FileTranscriptionSubsystem(
    std::shared_ptr<FileTranscriptions> jobs, std::shared_ptr<HistoryService> history,
    std::shared_ptr<const call::RecordingCommands> recordings,
    std::shared_ptr<port::PageEvents> events, std::function<port::FileDialogs*()> dialogs,
    std::shared_ptr<MainRunner> main, SavedCallWait wait)
    : dialogs_(required(std::move(dialogs), "the file dialogs")),
      main_(required(std::move(main), "the main-thread runner")),
      jobs_(required(std::move(jobs), "the file transcriptions")),
      history_(required(std::move(history), "the history service")),
      recordings_(required(std::move(recordings), "the recording commands")),
      events_(std::move(events)),
      wait_(wait) {}

Result<FileTranscriptionResult> FileTranscriptionSubsystem::transcribe_file(
    const std::string& path) const {
  const std::string name = file_name_of(path);
  TV_ASSIGN_OR_RETURN(auto transcript, jobs_->run_file_transcription(path, true));
  // The language as it is now, not as it was when the upload began.
  const std::string language = jobs_->parts().load_settings().language;
  FileTranscriptionResult out;
  // The history gets 0 for an unknown duration, while the result returned to the page leaves it
  // out.
  auto id = history_->store().record_file_transcription(
      transcript.text, transcript.duration_secs.value_or(0), language, name);
  // A failed save does not fail the command: the text already exists, so it is returned without an
  // id and the error goes to the log.
  if (id)
    out.id = *id;
  else
    jobs_->parts().log("[upload] couldn't save to history: " + id.error());
  bridge::emit_all(events_, kHistoryChangedEvent);
  out.file_name = name;
  out.text = transcript.text;
  // JSON has no form for NaN or infinity, so such a duration is treated as unknown.
  if (transcript.duration_secs && std::isfinite(*transcript.duration_secs))
    out.duration_secs = transcript.duration_secs;
  return out;
}

// Unlike transcribe_file, this leaves the history alone and sends no custom words; the text is
// kept with the call.
Result<std::string> FileTranscriptionSubsystem::transcribe_saved_call(const std::string& id,
                                                                      std::stop_token stop) const {
  const Clock& clock = *jobs_->parts().clock;
  const auto& log = jobs_->parts().log;
  const SteadyTime start = clock.now();
  auto audio = recordings_->check_saved_audio(id);
  while (!audio) {
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start);
    // The wait depends on the wording of the error: if "still being saved" changes where the
    // recordings' text is written, this returns at once. Whole seconds are compared, so with the
    // limit of 89 a wait of 89.5 s counts as 89 and goes on, and the poll at 90 s gives up.
    if (audio.error().find("still being saved") == std::string::npos || waited > wait_.limit)
      return std::move(audio).take_error();
    if (!clock.sleep_for(wait_.poll, stop)) return cancelled();
    audio = recordings_->check_saved_audio(id);
  }
  // Both names refer into audio, which has to stay untouched until the upload has returned.
  const auto& [path, meta] = *audio;
  log("[recovery] transcribing a call from its saved audio (" + std::to_string(meta.duration_secs) +
      "s, " + std::to_string(meta.size_bytes / 1024) +
      " KB, marked: " + meta.needs_recovery.value_or("no") + ")");
  auto transcript = jobs_->run_file_transcription(path, false);
  if (!transcript) {
    if (transcript.code() != ErrorCode::Cancelled)
      log("[recovery] transcribing the saved audio failed");
    return std::move(transcript).take_error();
  }
  // Here a failed save fails the command and the text is not returned. The event follows the save,
  // so a page that reacts to it finds the transcript in place.
  if (auto kept = recordings_->save_transcript(id, transcript->text); !kept) {
    log("[recovery] couldn't keep the transcript: " + kept.error());
    return std::move(kept).take_error();
  }
  log("[recovery] transcript kept with the call (" +
      std::to_string(text::code_point_count(transcript->text)) + " chars)");
  bridge::emit_all(events_, kSavedAudioTranscribedEvent, id);
  return std::move(transcript->text);
}

std::string transcript_text_name(std::string_view file_name) {
  std::string_view stem = file_name;
  // The last dot counts, so "interview.final.m4a" becomes "interview.final.txt". A leading dot
  // does not, so ".mp3" becomes ".mp3.txt".
  if (const auto dot = file_name.rfind('.'); dot != std::string_view::npos && dot != 0)
    stem = file_name.substr(0, dot);
  if (text::is_blank(stem)) return "Transcript.txt";
  return std::string(stem) + ".txt";
}

Result<std::optional<std::string>> FileTranscriptionSubsystem::pick_transcribe_file() const {
  port::FileDialogSpec spec;
  spec.title = "Choose a recording to transcribe";
  // The filter only narrows the dialog. A path can reach transcribe_file_cmd without it, so the
  // upload checks the type again.
  spec.filters = {{"Audio or video",
                   {"mp3", "mpga", "mpeg", "m4a", "mp4", "wav", "ogg", "oga", "opus", "webm"}}};
  spec.parent = "dashboard";
  // Blocks until the dialog is answered or stop() is called. A stop source cannot be reset, so a
  // dialog asked for after stop() starts with the stop already requested.
  const auto outcome = port::ask_file_dialog(*main_, dialogs_, port::FileDialogKind::Open,
                                             std::move(spec), stop_.get_token());
  switch (outcome.kind) {
    case port::FileDialogOutcome::Kind::Chosen:
      // File names are raw bytes, while the page needs UTF-8: a stray 0xFF comes out as U+FFFD.
      return std::optional<std::string>(text::lossy_utf8(outcome.path.native()));
    case port::FileDialogOutcome::Kind::Cancelled:
      return std::optional<std::string>();
    case port::FileDialogOutcome::Kind::NotLocal:
      return err("Couldn't read that file's location: " + outcome.error);
    case port::FileDialogOutcome::Kind::Closed:
      break;
  }
  return err("The file picker closed unexpectedly.");
}

Result<bool> FileTranscriptionSubsystem::save_transcript_txt(const std::string& file_name,
                                                             const std::string& text) const {
  port::FileDialogSpec spec;
  spec.title = "Save the transcript";
  spec.filters = {{"Text", {"txt"}}};
  spec.parent = "dashboard";
  spec.suggested_name = transcript_text_name(file_name);
  const auto outcome = port::ask_file_dialog(*main_, dialogs_, port::FileDialogKind::Save,
                                             std::move(spec), stop_.get_token());
  switch (outcome.kind) {
    case port::FileDialogOutcome::Kind::Cancelled:
      return false;
    case port::FileDialogOutcome::Kind::Closed:
      return err("The save panel closed unexpectedly.");
    case port::FileDialogOutcome::Kind::NotLocal:
      return err("Couldn't use that location: " + outcome.error);
    case port::FileDialogOutcome::Kind::Chosen:
      break;
  }
  // The place the user chose, as chosen: its bytes replaced by the text's.
  const int fd = ::open(outcome.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(std::string("Couldn't save the file: ") + std::strerror(errno));
  Status written = write_all(fd, text);
  // close comes first in the condition so that the descriptor is released even after a failed
  // write. Its own error counts, since some file systems report a failed write only then, but it
  // does not replace an earlier one.
  if (::close(fd) != 0 && written) written = err(std::strerror(errno));
  if (!written) return err("Couldn't save the file: " + written.error());
  jobs_->parts().log("[upload] transcript saved as .txt (" +
                     std::to_string(text::code_point_count(text)) + " chars)");
  return true;
}

std::vector<bridge::EventDeclaration> FileTranscriptionSubsystem::events() const {
  return {bridge::declaration_of(kUploadProgressEvent),
          bridge::declaration_of(kSavedAudioTranscribedEvent)};
}

// The four commands that block run as tasks; cancel runs on the main thread, so it does not have
// to wait behind the upload it should end. The task handlers capture this, so the subsystem must
// outlive their use.
void FileTranscriptionSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.add<PickTranscribeFileArgs>(
      "pick_transcribe_file", bridge::Runs::Task,
      [this](const PickTranscribeFileArgs&, bridge::CallContext&)
          -> Result<std::optional<std::string>> { return pick_transcribe_file(); });
  sink.add<SaveTranscriptTxtArgs>(
      "save_transcript_txt", bridge::Runs::Task,
      [this](const SaveTranscriptTxtArgs& a, bridge::CallContext&) -> Result<bool> {
        return save_transcript_txt(a.file_name, a.text);
      });
  sink.add<TranscribeFileArgs>(
      "transcribe_file_cmd", bridge::Runs::Task,
      [this](const TranscribeFileArgs& a, bridge::CallContext&) -> Result<FileTranscriptionResult> {
        return transcribe_file(a.path);
      });
  sink.add<TranscribeSavedCallArgs>(
      "transcribe_saved_call", bridge::Runs::Task,
      [this](const TranscribeSavedCallArgs& a, bridge::CallContext&) -> Result<std::string> {
        // The empty token can never be stopped, so through this command the wait for saved audio
        // ends only with the audio, another error or the time limit.
        return transcribe_saved_call(a.id, {});
      });
  sink.add<CancelTranscribeFileArgs>(
      "cancel_transcribe_file", bridge::Runs::Main,
      [jobs = jobs_](const CancelTranscribeFileArgs&, bridge::CallContext&) -> Status {
        jobs->cancel_file_transcription();
        return {};
      });
}

}  // namespace tv::cloud
