// The user's preferences: one record of 23 keys, stored as one JSON object in
// config.json (see settings_store.h) and exchanged with the pages. This file
// fixes the keys, their order and defaults, the strict reader and the two
// written layouts. Value rules (trusted addresses, mode aliases) are the
// store's, not the reader's.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "runtime/result.h"
#include "runtime/strict_json.h"

namespace tv {

// How the dictation shortcut acts.
enum class RecordingMode { Toggle, PushToTalk };

// "toggle" / "push_to_talk".
std::string_view json_name(RecordingMode mode);
// "Toggle" / "PushToTalk": the form in log lines (the launch line's "mode=").
std::string_view log_name(RecordingMode mode);

struct Settings {
  // The first six keys must be present when a record is read.
  RecordingMode recording_mode = RecordingMode::Toggle;
  std::string language = "en";
  bool launch_at_login = false;
  bool show_widget = true;
  std::string api_url = std::string(build::kProductionApiBase);
  std::string hotkey = "Fn";
  // The rest take their default when missing.
  std::string float_edge = "right";
  double float_position = 0.5;
  bool auto_follow_monitor = true;
  bool auto_paste = true;
  std::string app_mode = "stt";
  bool ghost_mode = false;
  std::string bar_glass = "dark";
  std::optional<bool> ghost_before_agent;  // written as null when none
  std::string agent_mode = "general";
  std::string stt_engine = "groq";
  std::string last_call_mode;
  std::string extension_store_url;
  bool extension_tip_dismissed = false;
  std::vector<std::string> custom_words;
  bool keep_dictation_samples = false;
  bool cloud_audio = true;
  bool sync_history = true;

  bool operator==(const Settings&) const = default;
};

// The record with every key at its default.
Settings default_settings();

// Strict reading: an object; unknown keys skipped; a repeated key, a value of
// the wrong JSON type (null included, but for ghost_before_agent) or a
// missing required key makes the whole input unreadable. The text form also
// refuses a byte-order mark and anything after the object.
Result<Settings> settings_from_json_text(std::string_view text);
Result<Settings> settings_from_json(const json::Json& value);

// All 23 keys in their fixed order.
json::Json settings_to_json(const Settings& settings);
// The file layout: 2-space indent, "key": value, no final line break.
std::string settings_to_pretty_json(const Settings& settings);
// The same JSON without any blank (the reply to the pages).
std::string settings_to_compact_json(const Settings& settings);

}  // namespace tv
