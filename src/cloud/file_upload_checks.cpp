/*
 * Decides whether a media file may be sent for transcription and turns refused replies into text
 * for the user. A name and size go in, and either a PreparedUpload or a refusal the user can read
 * comes out. Once sending starts, UploadProgressRule counts the pieces and thins the progress
 * events. If the reply is a refusal, the service's own message is preferred over wording chosen by
 * status.
 */
#include "cloud/file_upload_checks.h"

#include <array>
#include <cstdio>
#include <utility>

#include "config/service_replies.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::cloud {

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Keys must be lower case without a dot, since they are compared with an already lower-cased
// extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
    {"mp3", "audio/mpeg"},
    {"mpga", "audio/mpeg"},
    {"mpeg", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"mp4", "video/mp4"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"webm", "audio/webm"},
}};

}  // namespace

std::string file_name_of(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "";
  return text::lossy_utf8(name.native());
}

std::string file_extension_lower(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  return ascii_lower(text::code_point_prefix(name.substr(dot + 1), 8));
}

Result<PreparedUpload> prepare_file_upload(std::string_view name, std::uint64_t size) {
  const auto dot = name.rfind('.');
  // Refuses "README" (no dot), ".mp3" (nothing before the dot) and "talk." (nothing after it).
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return err("Talvoruna can't tell what kind of file that is. Use " +
               std::string(kAcceptedTypesText) + ".");
  const std::string extension = ascii_lower(name.substr(dot + 1));
  const std::string_view* content_type = nullptr;
  for (const auto& row : kTypes)
    if (row.first == extension) content_type = &row.second;
  if (!content_type)
    return err("Talvoruna can't transcribe ." + extension + " files. Use " +
               std::string(kAcceptedTypesText) + ".");
  if (size == 0) return err("That file is empty.");
  if (size > kMaxTranscribeFileBytes) {
    char gib[32];
    // The limit is 1 GiB, so this ratio is also the size in GiB: 1,610,612,736 bytes print as
    // "1.5".
    std::snprintf(gib, sizeof gib, "%.1f",
                  static_cast<double>(size) / static_cast<double>(kMaxTranscribeFileBytes));
    return err("This file is " + std::string(gib) + " GB. The limit is 1 GB.");
  }
  PreparedUpload out;
  out.extension = extension;
  out.content_type = std::string(*content_type);
  // "talk.opus" is sent as "talk.ogg" while extension stays "opus"; other names keep their
  // spelling and case.
  out.upload_name = (extension == "oga" || extension == "opus")
                        ? std::string(name.substr(0, dot)) + ".ogg"
                        : std::string(name);
  return out;
}

std::optional<std::string> parse_upload_error_body(std::string_view body) {
  if (auto response = api_error_response_from_json(body); response && response->error) {
    if (response->error->message) {
      // A blank message ends the search here; "detail" is tried only when the error has no message
      // at all.
      if (text::is_blank(*response->error->message)) return std::nullopt;
      return *response->error->message;
    }
  }
  auto value = json::parse_bounded(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Json* detail = json::find_member(*value, "detail");
  if (!detail || !detail->is_string()) return std::nullopt;
  std::string text = detail->get<std::string>();
  if (text::is_blank(text)) return std::nullopt;
  return text;
}

std::string transcribe_status_text(int status, std::string_view body) {
  // Comes before the status checks, so even a 401 shows the service's message if the body has one.
  if (auto message = parse_upload_error_body(body)) return *message;
  const std::string code = std::to_string(status);
  if (status == 401) return "You're signed out. Sign in to Talvoruna and try again.";
  if (status == 413) return "This file is too big. The limit is 1 GB.";
  if (status == 429) return "Too many transcriptions at once. Wait a minute and try again.";
  if (status >= 500 && status <= 599)
    return "Talvoruna's server had a problem (" + code + "). Try again in a minute.";
  return "Talvoruna couldn't transcribe this file (" + code + ").";
}

std::optional<UploadProgress> UploadProgressRule::add(std::uint64_t bytes) {
  // fetch_add returns the count before this piece, so bytes is added again to get the new total.
  const std::uint64_t sent = sent_.fetch_add(bytes) + bytes;
  // Totals under 100 would give a step of 0 and a division by zero below.
  const std::uint64_t step = total_ / 100 == 0 ? 1 : total_ / 100;
  // last_ is the count at the last event, not the last piece. With a total of 1000 the step is 10:
  // 9 bytes stay silent, 10 report, and a jump to 35 gives one event.
  if (sent < total_ && sent / step <= last_ / step) return std::nullopt;
  last_ = sent;
  return UploadProgress{sent, total_};
}

}  // namespace tv::cloud
