// The rejoin decision's pure parts: reading the service's report of the
// account's live call, choosing between joining, offering and ignoring it,
// and the speaker numbers with which a rejoined call continues.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>  // the status carries the context as JSON

#include "runtime/strict_json.h"

namespace tv::call {

struct LiveCallStatus {
  std::string session_id;
  std::string mode;
  std::string started_by;
  std::optional<std::int64_t> started_at_ms;
  json::Json stt_context;
};

struct AlreadyInCall {
  std::string session_id;
};
struct RejoinCall {
  LiveCallStatus status;
};
struct OfferCall {
  LiveCallStatus status;
};
struct IgnoreCall {};
using RejoinAction = std::variant<AlreadyInCall, RejoinCall, OfferCall, IgnoreCall>;

std::optional<LiveCallStatus> parse_live_call_status(const json::Json& reply);
// "2024-01-01T00:00:00Z" and the like: Unix ms, nothing when unreadable or
// before 1970.
std::optional<std::int64_t> parse_started_at(std::string_view text);
RejoinAction choose_rejoin_action(const std::optional<std::string>& running,
                                  const std::optional<LiveCallStatus>& status,
                                  const std::optional<std::string>& named, bool offer);

std::vector<std::string> collect_line_labels(const json::Json& lines);
std::uint32_t parse_part_label(std::string_view label);
std::optional<std::uint32_t> parse_speaker_number(std::string_view text);
std::uint32_t next_part_number(const std::vector<std::string>& labels);
std::uint32_t highest_speaker_number(const std::vector<std::string>& labels);

}  // namespace tv::call
