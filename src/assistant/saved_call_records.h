// The user's saved call records, read from the service for the pages'
// saved-call views. The contents of a record are the service's business:
// the `data` of the reply reaches the page as it came, and no key inside a
// record is read. Nothing is cached or kept between calls.
//
// Threads: both reads block their caller for the request (run them on the
// task pool); calls may overlap freely.
#pragma once

#include <string>

#include "assistant/call_chat.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv::assistant {

class SavedCallRecords {
 public:
  explicit SavedCallRecords(ServiceAccess service);

  // `data.records` of the list's reply; null when either is missing.
  Result<json::Json> list_session_records() const;
  // `data` of the record's reply; null when missing. A 404 fails with
  // "not-found" (code NotFound).
  Result<json::Json> get_session_record(const std::string& id) const;

 private:
  ServiceAccess service_;
};

// What this platform answers about the saved-call view's speaker-voice
// features, which it does not offer.
inline constexpr std::string_view kFixSpeakersElsewhere = "Fix speakers is available on Mac only.";

}  // namespace tv::assistant
