/*
 * Gives the gate reasons and held phases their fixed words for the pages and the log.
 */
#include "dictation/dictation_events.h"

#include <nlohmann/json.hpp>

namespace tv {

std::string_view json_name(GateReason reason) {
  // The switch has no default, so compilers can warn when a new reason lacks a word. The return
  // after it serves values outside the enum.
  switch (reason) {
    case GateReason::Offline:
      return "offline";
    case GateReason::Server:
      return "server";
    case GateReason::SignIn:
      return "sign_in";
    case GateReason::Upgrade:
      return "upgrade";
  }
  return "server";
}

std::string_view log_name(GateReason reason) {
  switch (reason) {
    case GateReason::Offline:
      return "Offline";
    case GateReason::Server:
      return "Server";
    case GateReason::SignIn:
      return "SignIn";
    case GateReason::Upgrade:
      return "Upgrade";
  }
  return "Server";
}

std::string_view json_name(HeldPhase phase) {
  switch (phase) {
    case HeldPhase::None:
      return "none";
    case HeldPhase::Sending:
      return "sending";
    case HeldPhase::Ready:
      return "ready";
    case HeldPhase::Waiting:
      return "waiting";
  }
  // Reached only by a value outside the enum, which then reads as nothing held.
  return "none";
}

json::Json to_json(const HeldState& v) { return bridge::to_page_json(v); }

}  // namespace tv
