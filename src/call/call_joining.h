// Starting and joining calls with the service: the start of a new call,
// the check for a call the service still counts as live (rejoined, offered
// or left alone), and the query of the running call's state. A start and a
// check share the engine's call_starting flag, so only one of them sets up
// a call at a time.
//
// Threads: each runs on a task-runtime worker and blocks it for the
// service's answers (every request has its own time limit).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>  // the state query answers the service's JSON

#include "call/call_start.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv::call {

inline constexpr std::string_view kAlreadyStarting = "Already starting";
inline constexpr std::string_view kStillSaving =
    "The last call is still saving. Try again in a moment.";
inline constexpr std::string_view kNoCallRunning = "No call running";

// The running call's id at once; otherwise asks the service for a new
// session and hands it to begin_call_session. Fails with the text the page
// shows.
Result<std::string> start_interview(CallEngine& engine, const std::string& mode);

// Whether the account has a live call on the service, and what to do with
// it: the running call's id, the id of the call just rejoined, or nothing.
Result<std::optional<std::string>> check_live_call(CallEngine& engine,
                                                   const std::optional<std::string>& named_session,
                                                   bool automatic);

// The service's view of the running call (`data` of its state reply, or
// the whole reply); `since` goes on as the query when it is a number or a
// non-empty text.
Result<json::Json> interview_state(CallEngine& engine, const json::Json& since);

}  // namespace tv::call
