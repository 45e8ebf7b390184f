// Log text to the records the diagnostic upload sends: the complete lines
// of a chunk of "talvoruna.log", each line the log writer wrote turned into
// a LogEvent (time, the launch it belongs to, tag, number, message), with
// personal data masked in the message, grouped by the version that wrote
// the lines. Pure: reads no file, sends nothing, logs nothing.
//
// Masks, in order: the profile folder ("~"); a name before a possessive
// inside double quotes ("<name>’s Headset"); e-mail addresses ("<email>");
// then the sign-in token wherever it appears, a bearer credential and the
// query or fragment of a program link ("talvoruna:...?<redacted>"), which
// never leave the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::update {

struct LogEvent {
  std::string ts;
  std::string launch;  // the launch line's time, or "unknown"
  std::string tag;
  std::optional<std::uint64_t> num;
  std::string msg;
  bool operator==(const LogEvent&) const = default;
};

struct LogBatch {
  std::string version;  // without its leading "v"
  std::vector<LogEvent> events;
};

struct PreparedLog {
  std::vector<LogBatch> batches;
  // Bytes of the chunk up to and including its last line feed; 0 without one.
  std::size_t consumed = 0;
};

// `launch` is the launch marker (the newest launch line's time, empty when
// none is known), updated in place. `token` is the stored sign-in token,
// when there is one, masked wherever it appears.
PreparedLog prepare_log_events(std::string_view chunk, std::string& launch,
                               const std::optional<std::string>& profile,
                               std::string_view token = {});

// The masking of one message (the steps above), for callers and tests.
std::string mask_log_message(std::string_view msg, const std::optional<std::string>& profile,
                             std::string_view token = {});

}  // namespace tv::update
