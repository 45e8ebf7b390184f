#include "assistant/saved_call_records.h"

#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/service_requests.h"
#include "net/url_path.h"
#include "runtime/required.h"

namespace tv::assistant {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kListTimeout{20'000};
constexpr milliseconds kRecordTimeout{30'000};

// The member `key` of an object; null for a missing one or a non-object.
json::Json member_or_null(const json::Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it == v.end() ? json::Json(nullptr) : *it;
}

enum class Read { List, Record };

// One authorised GET of a records address, its `data` picked; the
// failures carry the words the pages show for them.
Result<json::Json> read_records(const ServiceAccess& service, Read what, const std::string& id) {
  auto token = service.token();
  if (!token) return token.failure();
  auto client =
      http_client_builder().timeout(what == Read::List ? kListTimeout : kRecordTimeout).build();
  if (!client) return err("builder error");

  http::Request req;
  req.url = service.api_base() + "/api/interview/records";
  if (what == Read::Record) req.url += "/" + net::encode_path_segment(id);
  req.headers.push_back(http::bearer_header(token->view()));

  const http::Reply reply = client->send(req);
  if (!reply.has_status())
    return err(ErrorCode::Network, "error sending request for url (" + req.url + ")");
  if (what == Read::Record && reply.status == 404) return err(ErrorCode::NotFound, "not-found");
  // A 401 is only a refusal here: the saved-call views do not sign out.
  if (!reply.success())
    return cloud_error::server_answered(static_cast<std::uint16_t>(reply.status));
  if (reply.outcome != http::Outcome::Complete) return err(ErrorCode::Network, reply.error);
  auto parsed = json::parse_bounded(reply.body);
  if (!parsed) return err(ErrorCode::UnexpectedAnswer, "error decoding response body");
  json::Json data = member_or_null(*parsed, "data");
  return what == Read::List ? member_or_null(data, "records") : data;
}

}  // namespace

SavedCallRecords::SavedCallRecords(ServiceAccess service) : service_(std::move(service)) {
  required(service_.token, "the sign-in token");
  required(service_.api_base, "the API base address");
}

Result<json::Json> SavedCallRecords::list_session_records() const {
  return read_records(service_, Read::List, "");
}

Result<json::Json> SavedCallRecords::get_session_record(const std::string& id) const {
  return read_records(service_, Read::Record, id);
}

}  // namespace tv::assistant
