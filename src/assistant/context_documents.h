// The context documents of a call mode (a CV, a job description, notes),
// which the service keeps and draws on for its answers: picking a file in
// the system's dialog, checking and reading a file by its path, uploading a
// file or typed text, reading back which documents a mode has and removing
// one. The mode and the kind go to the service as the page gives them.
//
// Threads: every operation but stop() blocks its caller for a dialog or a
// request: run them on the task pool. They share nothing, so any number
// may run at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "bridge/subsystem.h"
#include "call/call_app.h"
#include "call/call_start.h"
#include "net/http_client.h"
#include "port/file_dialogs.h"
#include "runtime/main_thread.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"
#include "runtime/strict_json.h"

namespace tv::assistant {

// The largest document file accepted, in bytes (10 MiB).
inline constexpr std::size_t kContextFileLimit = 10'485'760;

inline constexpr std::string_view kCvPickerTitle = "Choose your CV (PDF, Word or text)";
inline constexpr std::string_view kOtherPickerTitle =
    "Choose the job description (PDF, Word or text)";
inline constexpr std::string_view kWrongDocumentType = "Drop a PDF, Word (.docx) or text file.";
inline constexpr std::string_view kDocumentTooLarge =
    "That file is over 10 MB. Try a PDF or Word export of your CV.";
inline constexpr std::string_view kUploadFailed = "Upload failed";
inline constexpr std::string_view kRemoveFailed = "Couldn't remove it — try again.";

// The dialog's title for a document kind: the CV's only for exactly "cv".
std::string_view picker_title(std::string_view kind);
// The dialog's one filter, "Documents": pdf, docx, txt, md.
port::FileFilter documents_filter();

// The last component of a path as the system keeps it (bytes), without
// trailing separators or "." components; nothing for a path without one
// ("", "/", a path that ends in "..").
std::optional<std::string> last_path_component(std::string_view path);
// The extension of a file name: the text after its last dot; nothing when it
// has no dot or its only dot is the first character.
std::optional<std::string> name_extension(std::string_view name);

struct ContextDocumentParts {
  // Events to every page and the log.
  call::CallApp app;
  // The sign-in token ("Sign in to Talvoruna first" without one) and the API
  // base address, read afresh for each request, as the call engine reads
  // them.
  call::CallServiceAccess service;
  // The system's file dialogs; null (no host yet): a pick ends as if
  // cancelled.
  std::function<port::FileDialogs*()> dialogs;
  // Required: the main thread's runner, where the dialogs open.
  std::shared_ptr<MainRunner> main;
};

// A request's time limits.
struct ContextLimits {
  std::chrono::milliseconds upload{60'000};
  std::chrono::milliseconds read_or_remove{20'000};
};

class ContextDocuments {
 public:
  explicit ContextDocuments(ContextDocumentParts parts, ContextLimits limits = {});

  // Shows the dialog and waits for it; a cancel (or a dialog that closed,
  // or a place that is not a local file) logs "[interview] {kind} picker:
  // cancelled" and answers null. A chosen file is announced with
  // context-file-picked, then read and uploaded by read_context_file.
  Result<json::Json> pick_context_file(const std::string& mode, const std::string& kind) const;

  // Checks the file's type by its name (before the file is touched), reads
  // it (a regular file, never more than one byte past the limit), logs it
  // and uploads it; the reply's `data`, or the user's sentence.
  Result<json::Json> read_context_file(const std::string& mode, const std::string& kind,
                                       const std::filesystem::path& path) const;

  // One multipart POST to /api/interview/context: `mode`, `kind`, then the
  // decoded content as the part `file` (named `filename`, else "upload")
  // or else the field `text`.
  Result<json::Json> post_call_context(const std::string& mode, const std::string& kind,
                                       const std::optional<std::string>& filename,
                                       const std::optional<std::string>& data_base64,
                                       const std::optional<std::string>& text) const;

  // GET /api/interview/context?mode=…: the reply's `data`, whatever the
  // status; null when it has none or is not JSON.
  Result<json::Json> get_interview_context(const std::string& mode) const;

  // DELETE /api/interview/context?mode=…&kind=…; logs "[interview] {kind}
  // removed (HTTP {status})" for every reply, then answers by its status.
  Status delete_interview_context(const std::string& mode, const std::string& kind) const;

  // Ends the picks still waiting for a dialog (as closed). Any thread.
  void stop() { stop_.request_stop(); }

 private:
  // Sends `request` with the token as its bearer and `limit` as its time
  // limit; the reply when the service answered with a status.
  Result<http::Reply> send(http::Request request, std::chrono::milliseconds limit,
                           const SecretText& token) const;

  ContextDocumentParts parts_;
  ContextLimits limits_;
  std::stop_source stop_;
};

// The context-document commands: pick_context_file, upload_context_file,
// upload_interview_context, get_interview_context, delete_interview_context.
class ContextDocumentsSubsystem final : public bridge::Subsystem {
 public:
  explicit ContextDocumentsSubsystem(std::shared_ptr<ContextDocuments> documents);
  std::string_view name() const override { return "context-documents"; }
  void register_commands(bridge::CommandSink& sink) override;
  void stop() override { documents_->stop(); }

 private:
  std::shared_ptr<ContextDocuments> documents_;
};

}  // namespace tv::assistant
