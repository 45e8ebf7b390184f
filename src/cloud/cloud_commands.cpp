/*
 * Answers the two page commands about recordings kept in the account. Both fetch the token and the
 * base address afresh and block on their requests: list() follows a before_ms cursor towards older
 * pages under one shared byte allowance, while play_url() makes a single request and hands back
 * the address it finds. The parts are checked once at construction, so neither method tests them
 * again. The subsystem shares ownership of the command object with the handlers it registers and
 * passes start and stop on to the audio loop.
 */
#include "cloud/cloud_commands.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "cloud/cloud_audio_loop.h"
#include "net/http_client.h"
#include "net/service_requests.h"
#include "runtime/assign_or_return.h"
#include "runtime/required.h"

namespace tv::cloud {

namespace {

struct ListCloudRecordingsArgs {
  TV_COMMAND_ARGS(ListCloudRecordingsArgs);
};
struct CloudRecordingUrlArgs {
  std::string id;
  TV_COMMAND_ARGS(CloudRecordingUrlArgs, TV_ARG(id, "id"));
};

Error cant_play() { return err(std::string(kCantPlayNow)); }

// The member of an object, or null for anything else.
const json::Json& member_or_null(const json::Json& value, const char* key) {
  // Static because a reference to it is returned. A missing member can be passed straight back in,
  // as play_url does with "data" and then "url", and the result is still null.
  static const json::Json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

}  // namespace

CloudRecordingCommands::CloudRecordingCommands(CloudCommandParts parts) : parts_(std::move(parts)) {
  required(parts_.fetch_token, "the token reader");
  required(parts_.api_base, "the API base address");
  required(parts_.deletes.get(), "the cloud delete queue");
  required(parts_.log, "the log");
}

Result<CloudRecordingList> CloudRecordingCommands::list() const {
  auto token = parts_.fetch_token();
  if (!token) return err(ErrorCode::SignedOut, std::string(kNotSignedIn));
  const std::string api = parts_.api_base();
  TV_ASSIGN_OR_RETURN(auto client, cloud_http_client(kCloudCommandTimeout));
  const std::string first = api + "/api/recordings?limit=100";
  std::vector<CloudRecording> gathered;
  std::optional<std::uint64_t> cursor;
  std::size_t listing_left = kMaxListingBytes;
  for (int page = 0; page < kMaxListPages; ++page) {
    const std::string url = cursor ? first + "&before_ms=" + std::to_string(*cursor) : first;
    if (listing_left == 0)
      return cloud_error::unexpected("the recordings list is larger than " +
                                     std::to_string(kMaxListingBytes) + " bytes");
    // A page may use what is left of the listing's allowance, up to the cap for one page. The call
    // lowers page_budget through the pointer, and the difference is charged to the listing: with 1
    // MB left the cap is 1 MB, and a budget that comes back as 700 KB takes 300 KB off.
    std::size_t page_budget = std::min(kMaxListPageBytes, listing_left);
    const std::size_t page_cap = page_budget;
    auto reply = get_cloud_json(client, "GET", url, token->view(), nullptr, {}, &page_budget);
    listing_left -= page_cap - page_budget;
    if (!reply.ok()) {
      // Not available yet drops what earlier pages brought, like a failure.
      if (reply.code() == ErrorCode::CloudNotAvailable) return CloudRecordingList{false, {}};
      return std::move(reply).take_error();
    }
    auto records = parse_cloud_recordings(json::find_member(*reply, "recordings"));
    if (!records.ok()) return cloud_error::unexpected(records.error());
    const json::Json& more = member_or_null(*reply, "has_more");
    // The type is tested first because get<bool> throws on a string or a number; such values count
    // as no more pages.
    const bool has_more = more.is_boolean() && more.get<bool>();
    // The smallest start becomes the next before_ms whatever order the records came in: starts 30
    // and 20 ask next for before_ms=20.
    std::optional<std::uint64_t> oldest;
    for (const auto& r : *records)
      oldest = oldest ? std::min(*oldest, r.started_at_ms) : r.started_at_ms;
    gathered.insert(gathered.end(), std::make_move_iterator(records->begin()),
                    std::make_move_iterator(records->end()));
    // A page that repeats the cursor (a service that ignores before_ms) or
    // brings nothing ends the paging.
    if (!has_more || !oldest || (cursor && *cursor == *oldest)) break;
    cursor = oldest;
  }
  // Neighbouring pages can overlap, so duplicates are dropped once all pages are in. The delete
  // queue is read after the last exchange, which also hides a copy queued while the pages were
  // loading.
  dedupe_cloud_recordings(gathered);
  drop_queued_deletes(gathered, parts_.deletes->read());
  return CloudRecordingList{true, std::move(gathered)};
}

Result<std::string> CloudRecordingCommands::play_url(const std::string& id) const {
  // The id becomes part of the URL path below, so it is checked before the token is read or a
  // request is sent.
  if (!is_valid_cloud_name(id)) return err(ErrorCode::NotFound, std::string(kNotOnYourAccount));
  auto token = parts_.fetch_token();
  if (!token) return err(ErrorCode::SignedOut, std::string(kSignInToPlay));
  const std::string api = parts_.api_base();
  TV_ASSIGN_OR_RETURN(auto client, cloud_http_client(kCloudCommandTimeout));
  http::Request req;
  req.url = api + "/api/recordings/" + id + "/play-url";
  req.headers.push_back(http::bearer_header(token->view()));
  const http::Reply reply = client.send(req);
  // Clears this copy of the token before any of the returns below. front() is the bearer header
  // because no other header is added.
  wipe_string(req.headers.front().value);
  if (!reply.has_status()) return err(ErrorCode::Network, std::string(kCantReachService));
  if (reply.status == 401) return err(ErrorCode::SignedOut, std::string(kSignInToPlay));
  if (reply.status == 404) return err(ErrorCode::NotFound, std::string(kAudioNotOnAccount));
  if (!reply.success()) {
    parts_.log("[cloud-audio] play link failed: server answered " + std::to_string(reply.status));
    return cant_play();
  }
  // Completeness is judged after the status, so a 404 with a cut-off body still gets its own
  // message, while a successful status with a partial body is refused before parsing.
  if (reply.outcome != http::Outcome::Complete) return cant_play();
  auto value = json::parse_strict(reply.body);
  if (!value.ok()) return cant_play();
  const json::Json& url = member_or_null(member_or_null(*value, "data"), "url");
  if (!url.is_string()) return cant_play();
  std::string address = url.get<std::string>();
  if (!address.starts_with("https://")) return cant_play();
  return address;
}

CloudRecordingsSubsystem::CloudRecordingsSubsystem(
    std::shared_ptr<const CloudRecordingCommands> commands, std::shared_ptr<CloudAudioLoop> loop)
    : commands_(required(std::move(commands), "the cloud recording commands")),
      loop_(required(std::move(loop), "the cloud-audio loop")) {}

void CloudRecordingsSubsystem::start_loop() { loop_->start(); }

void CloudRecordingsSubsystem::stop() { loop_->stop(); }

// The handlers capture their own shared_ptr rather than this, so a call that is still running
// keeps the commands alive without the subsystem.
void CloudRecordingsSubsystem::register_commands(bridge::CommandSink& sink) {
  using bridge::CallContext;
  using bridge::Runs;
  sink.add<ListCloudRecordingsArgs>(
      "list_cloud_recordings", Runs::Task,
      [commands = commands_](const ListCloudRecordingsArgs&, CallContext&) {
        return commands->list();
      });
  sink.add<CloudRecordingUrlArgs>(
      "cloud_recording_url", Runs::Task,
      [commands = commands_](const CloudRecordingUrlArgs& a, CallContext&) {
        return commands->play_url(a.id);
      });
}

}  // namespace tv::cloud
