/*
 * Gives the transcript and people records their JSON form by passing each to the writer the page
 * events share.
 */
#include "call/call_events.h"

#include <nlohmann/json.hpp>

namespace tv {

json::Json to_json(const CallSegment& v) { return bridge::to_page_json(v); }
json::Json to_json(const PersonLabel& v) { return bridge::to_page_json(v); }
json::Json to_json(const PersonMerge& v) { return bridge::to_page_json(v); }
json::Json to_json(const PeopleUpdate& v) { return bridge::to_page_json(v); }

}  // namespace tv
