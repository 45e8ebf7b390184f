/*
 * Carries a call mode's documents between the page and the service's context endpoint. A pick
 * waits on the dialog and hands the chosen path to read_context_file, which checks the extension,
 * reads and base64-encodes the file and passes it to post_call_context. Content or text the page
 * already holds enters at that last step, while reading back and removing are requests of their
 * own. Each request gets the token before anything else and leaves through send(). The parts and
 * limits stay as constructed; the stop source is the one member that changes later, and it ends
 * waiting picks.
 */
#include "assistant/context_documents.h"

#include <array>
#include <nlohmann/json.hpp>

#include "call/call_events.h"
#include "net/service_requests.h"
#include "net/url_path.h"
#include "platform/image_encoding.h"
#include "runtime/assign_or_return.h"
#include "runtime/base64.h"
#include "runtime/read_file.h"
#include "runtime/required.h"
#include "runtime/text.h"

namespace tv::assistant {

namespace {

// Entries are lower case and have no dot, because read_context_file compares them with a
// lowercased extension cut after the dot. The dialog's filter is built from the same list, so a
// new entry widens both.
constexpr std::array<std::string_view, 4> kDocumentExtensions = {"pdf", "docx", "txt", "md"};

std::string context_url(std::string_view api_base) {
  return std::string(api_base) + "/api/interview/context";
}

// The reply's body as JSON; null when it did not come whole or is not JSON.
json::Json body_or_null(const http::Reply& reply) {
  if (reply.outcome != http::Outcome::Complete) return nullptr;
  auto parsed = json::parse_bounded(reply.body);
  return parsed ? std::move(*parsed) : json::Json(nullptr);
}

// A body {"data": [1]} gives [1]. A missing "data", a "data" of null and a body that is no object
// all give null, so callers cannot tell them apart.
json::Json data_or_null(const json::Json& body) {
  if (!body.is_object()) return nullptr;
  auto it = body.find("data");
  return it == body.end() ? json::Json(nullptr) : *it;
}

}  // namespace

std::string_view picker_title(std::string_view kind) {
  return kind == "cv" ? kCvPickerTitle : kOtherPickerTitle;
}

port::FileFilter documents_filter() {
  return {"Documents", {kDocumentExtensions.begin(), kDocumentExtensions.end()}};
}

std::optional<std::string> last_path_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t at = 0;
  // Position size() is still a valid start and gives an empty piece, which is skipped; the step
  // past it ends the loop. "a/cv.pdf/./" yields the pieces a, cv.pdf, "." and two empty ones, so
  // cv.pdf remains.
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(at, end - at);
    if (!piece.empty() && piece != ".") last = piece;
    at = end + 1;
  }
  // Just the final component counts here: "../cv.pdf" still gives cv.pdf, while "docs/.." has no
  // file name of its own.
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

// "notes.old.md" gives "md" and ".md" gives nothing. "cv." gives an empty string, which matches no
// accepted type later on.
std::optional<std::string> name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

ContextDocuments::ContextDocuments(ContextDocumentParts parts, ContextLimits limits)
    : parts_(std::move(parts)), limits_(limits) {
  // The checks look at parts_ because the parameter has already been moved from. The dialogs
  // reader is left out, as it may be null.
  required(parts_.service.token, "the sign-in token reader");
  required(parts_.service.api_base, "the API base address");
  required(parts_.main, "the main-thread runner");
}

// The client is built for this one call, so the time limit applies to this request alone and calls
// running at once share no client.
Result<http::Reply> ContextDocuments::send(http::Request request, std::chrono::milliseconds limit,
                                           const SecretText& token) const {
  TV_ASSIGN_OR_RETURN(auto http, http_client_builder().timeout(limit).build());
  request.headers.push_back(http::bearer_header(token.view()));
  http::Reply reply = http.send(request);
  // A refusal such as 404 is still a reply here, and each caller decides what its status means. An
  // error means that no status arrived.
  if (!reply.has_status()) return err(reply.error);
  return reply;
}

Result<json::Json> ContextDocuments::pick_context_file(const std::string& mode,
                                                       const std::string& kind) const {
  port::FileDialogSpec spec;
  spec.title = std::string(picker_title(kind));
  spec.filters = {documents_filter()};
  // A stop request cannot be taken back, so a pick begun after stop() starts with a token that is
  // already stopped.
  const port::FileDialogOutcome outcome = port::ask_file_dialog(
      *parts_.main, parts_.dialogs, port::FileDialogKind::Open, std::move(spec), stop_.get_token());
  // Only a local file counts as a choice: the dialog gave nothing to read.
  if (outcome.kind != port::FileDialogOutcome::Kind::Chosen) {
    parts_.app.write_log("[interview] " + kind + " picker: cancelled");
    return json::Json(nullptr);
  }
  const auto name = last_path_component(outcome.path.native());
  // The event goes out before the type check and the upload, so the page may hear of a file and
  // then get an error for it. A path without a usable name is announced with an empty one.
  parts_.app.emit_event(call::kContextFilePickedEvent,
                        {kind, name ? text::lossy_utf8(*name) : std::string()});
  // The file is read by its own name; only the texts shown and sent carry
  // replacement characters where the name is not UTF-8.
  return read_context_file(mode, kind, outcome.path);
}

Result<json::Json> ContextDocuments::read_context_file(const std::string& mode,
                                                       const std::string& kind,
                                                       const std::filesystem::path& path) const {
  const auto name = last_path_component(path.native());
  const auto ext = name ? name_extension(*name) : std::nullopt;
  // "CV.PDF" becomes "pdf" and passes. A missing extension becomes an empty string, which is not
  // in the list, so the file is refused without being opened.
  const std::string lower = ext ? text::ascii_lower(text::lossy_utf8(*ext)) : std::string();
  if (std::find(kDocumentExtensions.begin(), kDocumentExtensions.end(), lower) ==
      kDocumentExtensions.end()) {
    return err(std::string(kWrongDocumentType));
  }
  ReadFailure why = ReadFailure::kNone;
  auto bytes = read_regular_file(path, kContextFileLimit, &why);
  if (!bytes) {
    if (why == ReadFailure::kTooLarge) return err(std::string(kDocumentTooLarge));
    return err("Couldn't read that file: " + bytes.error());
  }
  parts_.app.write_log("[interview] " + kind + " dropped (" + std::to_string(bytes->size()) +
                       " bytes, ." + lower + ")");
  std::string encoded = base64_encode(*bytes);
  // post_call_context decodes its own copy of the content, so the raw bytes are given up first;
  // clear() alone would keep their memory. At the 10,485,760-byte limit the encoded text alone
  // takes 13,981,016 characters.
  bytes->clear();
  bytes->shrink_to_fit();
  return post_call_context(
      mode, kind, name ? std::optional<std::string>(text::lossy_utf8(*name)) : std::nullopt,
      encoded, std::nullopt);
}

// Content wins over text when both are given, and an empty but present data_base64 still counts as
// content. With neither, just the mode and kind are sent.
Result<json::Json> ContextDocuments::post_call_context(
    const std::string& mode, const std::string& kind, const std::optional<std::string>& filename,
    const std::optional<std::string>& data_base64, const std::optional<std::string>& text) const {
  TV_ASSIGN_OR_RETURN(auto token, parts_.service.token());
  http::Request request;
  request.method = "POST";
  request.multipart.push_back({"mode", mode, std::nullopt, "", "", {}, 0});
  request.multipart.push_back({"kind", kind, std::nullopt, "", "", {}, 0});
  if (data_base64) {
    // Text that is not valid base64 ends the call here, before any request goes out.
    TV_ASSIGN_OR_RETURN(auto bytes, decode_base64_strict(*data_base64));
    // No content type of our own; the file name is escaped by the form
    // writer (quotes and line breaks cannot end the part's header).
    request.multipart.push_back(
        {"file", std::move(bytes), std::nullopt, filename.value_or("upload"), "", {}, 0});
  } else if (text) {
    request.multipart.push_back({"text", *text, std::nullopt, "", "", {}, 0});
  }
  request.url = context_url(parts_.service.api_base());
  TV_ASSIGN_OR_RETURN(auto reply, send(std::move(request), limits_.upload, token));
  const json::Json body = body_or_null(reply);
  // The status alone decides success: if the body is cut short or is not JSON, the upload still
  // succeeds, with null as its data.
  if (reply.success()) return data_or_null(body);
  if (body.is_object()) {
    // The service's own sentence reaches the user only when `detail` is a string; a list or object
    // there falls through to the general message.
    if (auto it = body.find("detail"); it != body.end() && it->is_string()) {
      return err(it->get<std::string>());
    }
  }
  return err(std::string(kUploadFailed));
}

Result<json::Json> ContextDocuments::get_interview_context(const std::string& mode) const {
  TV_ASSIGN_OR_RETURN(auto token, parts_.service.token());
  http::Request request;
  // Encoding keeps a mode such as "a&b" one value, sent as a%26b, instead of starting a second
  // parameter.
  request.url = context_url(parts_.service.api_base()) + "?mode=" + net::form_encode(mode);
  TV_ASSIGN_OR_RETURN(auto reply, send(std::move(request), limits_.read_or_remove, token));
  // The status is not looked at, so a refusal without `data` reads as null, just like a mode that
  // has none.
  return data_or_null(body_or_null(reply));
}

Status ContextDocuments::delete_interview_context(const std::string& mode,
                                                  const std::string& kind) const {
  TV_ASSIGN_OR_RETURN(auto token, parts_.service.token());
  http::Request request;
  request.method = "DELETE";
  request.url = context_url(parts_.service.api_base()) + "?mode=" + net::form_encode(mode) +
                "&kind=" + net::form_encode(kind);
  TV_ASSIGN_OR_RETURN(auto reply, send(std::move(request), limits_.read_or_remove, token));
  parts_.app.write_log("[interview] " + kind + " removed (HTTP " + std::to_string(reply.status) +
                       ")");
  if (reply.success()) return {};
  // Unlike an upload, a refused removal gives this fixed sentence and leaves the reply's body
  // unread.
  return err(std::string(kRemoveFailed));
}

namespace {

struct PickContextFileArgs {
  bridge::AppArg app;
  std::string mode;
  std::string kind;
  TV_COMMAND_ARGS(PickContextFileArgs, TV_ARG(app, "app"), TV_ARG(mode, "mode"),
                  TV_ARG(kind, "kind"));
};

struct UploadContextFileArgs {
  std::string mode;
  std::string kind;
  std::string path;
  TV_COMMAND_ARGS(UploadContextFileArgs, TV_ARG(mode, "mode"), TV_ARG(kind, "kind"),
                  TV_ARG(path, "path"));
};

struct UploadInterviewContextArgs {
  std::string mode;
  std::string kind;
  std::optional<std::string> filename;
  std::optional<std::string> data_base64;
  std::optional<std::string> text;
  // The page's key is dataBase64, unlike the field's name; the other keys match their fields.
  TV_COMMAND_ARGS(UploadInterviewContextArgs, TV_ARG(mode, "mode"), TV_ARG(kind, "kind"),
                  TV_ARG(filename, "filename"), TV_ARG(data_base64, "dataBase64"),
                  TV_ARG(text, "text"));
};

struct GetInterviewContextArgs {
  std::string mode;
  TV_COMMAND_ARGS(GetInterviewContextArgs, TV_ARG(mode, "mode"));
};

struct DeleteInterviewContextArgs {
  std::string mode;
  std::string kind;
  TV_COMMAND_ARGS(DeleteInterviewContextArgs, TV_ARG(mode, "mode"), TV_ARG(kind, "kind"));
};

}  // namespace

// The pointer is checked once here, because stop() and the command handlers use it without a null
// check.
ContextDocumentsSubsystem::ContextDocumentsSubsystem(std::shared_ptr<ContextDocuments> documents)
    : documents_(required(std::move(documents), "the context documents")) {}

// Each handler holds its own shared pointer, so the documents object outlives this subsystem while
// a handler remains. All run as tasks because they block on a dialog, a file or the network.
void ContextDocumentsSubsystem::register_commands(bridge::CommandSink& sink) {
  sink.add<PickContextFileArgs>(
      "pick_context_file", bridge::Runs::Task,
      [d = documents_](const PickContextFileArgs& a, bridge::CallContext&) {
        return bridge::json_value(d->pick_context_file(a.mode, a.kind));
      });
  sink.add<UploadContextFileArgs>(
      "upload_context_file", bridge::Runs::Task,
      [d = documents_](const UploadContextFileArgs& a, bridge::CallContext&) {
        return bridge::json_value(
            d->read_context_file(a.mode, a.kind, std::filesystem::path(a.path)));
      });
  sink.add<UploadInterviewContextArgs>(
      "upload_interview_context", bridge::Runs::Task,
      [d = documents_](const UploadInterviewContextArgs& a, bridge::CallContext&) {
        return bridge::json_value(
            d->post_call_context(a.mode, a.kind, a.filename, a.data_base64, a.text));
      });
  sink.add<GetInterviewContextArgs>(
      "get_interview_context", bridge::Runs::Task,
      [d = documents_](const GetInterviewContextArgs& a, bridge::CallContext&) {
        return bridge::json_value(d->get_interview_context(a.mode));
      });
  sink.add<DeleteInterviewContextArgs>(
      "delete_interview_context", bridge::Runs::Task,
      [d = documents_](const DeleteInterviewContextArgs& a, bridge::CallContext&) -> Status {
        return d->delete_interview_context(a.mode, a.kind);
      });
}

}  // namespace tv::assistant
