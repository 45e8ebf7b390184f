#include "config/settings.h"

#include <array>
#include <nlohmann/json.hpp>

#include "runtime/assign_or_return.h"

namespace tv {

using json::Json;

namespace {

constexpr std::string_view kToggle = "toggle";
constexpr std::string_view kPushToTalk = "push_to_talk";

Status wrong_type(std::string_view key, std::string_view want) {
  return err("invalid type for \"" + std::string(key) + "\": expected " + std::string(want));
}

std::optional<RecordingMode> recording_mode_from_name(std::string_view name) {
  if (name == kToggle) return RecordingMode::Toggle;
  if (name == kPushToTalk) return RecordingMode::PushToTalk;
  return std::nullopt;
}

Status read_recording_mode(std::string_view key, const Json& v, Settings& s) {
  // The plain string, or an object whose only member names the value and
  // holds null (the tagged form some writers use for unit enumerations).
  std::optional<RecordingMode> mode;
  if (v.is_string()) {
    mode = recording_mode_from_name(v.get_ref<const std::string&>());
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    mode = recording_mode_from_name(v.begin().key());
  } else {
    return wrong_type(key, "\"toggle\" or \"push_to_talk\"");
  }
  if (!mode) return err("unknown variant for \"" + std::string(key) + "\"");
  s.recording_mode = *mode;
  return {};
}

template <std::string Settings::*Member>
Status read_string(std::string_view key, const Json& v, Settings& s) {
  if (!v.is_string()) return wrong_type(key, "a string");
  s.*Member = v.get<std::string>();
  return {};
}

template <bool Settings::*Member>
Status read_bool(std::string_view key, const Json& v, Settings& s) {
  if (!v.is_boolean()) return wrong_type(key, "a boolean");
  s.*Member = v.get<bool>();
  return {};
}

Status read_float_position(std::string_view key, const Json& v, Settings& s) {
  if (!v.is_number()) return wrong_type(key, "a number");
  s.float_position = v.get<double>();
  return {};
}

Status read_ghost_before_agent(std::string_view key, const Json& v, Settings& s) {
  if (v.is_null()) {
    s.ghost_before_agent.reset();
  } else if (v.is_boolean()) {
    s.ghost_before_agent = v.get<bool>();
  } else {
    return wrong_type(key, "a boolean or null");
  }
  return {};
}

Status read_custom_words(std::string_view key, const Json& v, Settings& s) {
  if (!v.is_array()) return wrong_type(key, "a list of strings");
  std::vector<std::string> words;
  words.reserve(v.size());
  for (const auto& w : v) {
    if (!w.is_string()) return wrong_type(key, "a list of strings");
    words.push_back(w.get<std::string>());
  }
  s.custom_words = std::move(words);
  return {};
}

struct Field {
  std::string_view name;
  bool required;
  Status (*read)(std::string_view, const Json&, Settings&);
};

// The keys in their written order.
constexpr std::array<Field, 23> kFields{{
    {"recording_mode", true, &read_recording_mode},
    {"language", true, &read_string<&Settings::language>},
    {"launch_at_login", true, &read_bool<&Settings::launch_at_login>},
    {"show_widget", true, &read_bool<&Settings::show_widget>},
    {"api_url", true, &read_string<&Settings::api_url>},
    {"hotkey", true, &read_string<&Settings::hotkey>},
    {"float_edge", false, &read_string<&Settings::float_edge>},
    {"float_position", false, &read_float_position},
    {"auto_follow_monitor", false, &read_bool<&Settings::auto_follow_monitor>},
    {"auto_paste", false, &read_bool<&Settings::auto_paste>},
    {"app_mode", false, &read_string<&Settings::app_mode>},
    {"ghost_mode", false, &read_bool<&Settings::ghost_mode>},
    {"bar_glass", false, &read_string<&Settings::bar_glass>},
    {"ghost_before_agent", false, &read_ghost_before_agent},
    {"agent_mode", false, &read_string<&Settings::agent_mode>},
    {"stt_engine", false, &read_string<&Settings::stt_engine>},
    {"last_call_mode", false, &read_string<&Settings::last_call_mode>},
    {"extension_store_url", false, &read_string<&Settings::extension_store_url>},
    {"extension_tip_dismissed", false, &read_bool<&Settings::extension_tip_dismissed>},
    {"custom_words", false, &read_custom_words},
    {"keep_dictation_samples", false, &read_bool<&Settings::keep_dictation_samples>},
    {"cloud_audio", false, &read_bool<&Settings::cloud_audio>},
    {"sync_history", false, &read_bool<&Settings::sync_history>},
}};

}  // namespace

std::string_view json_name(RecordingMode mode) {
  return mode == RecordingMode::PushToTalk ? kPushToTalk : kToggle;
}

std::string_view log_name(RecordingMode mode) {
  return mode == RecordingMode::PushToTalk ? "PushToTalk" : "Toggle";
}

Settings default_settings() { return Settings{}; }

Result<Settings> settings_from_json(const Json& value) {
  if (!value.is_object()) return err("invalid type: expected a settings object");
  Settings s = default_settings();
  std::array<bool, kFields.size()> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i].name != key) continue;
      // A parsed object cannot hold a key twice; the text reader refuses it
      // earlier. Checked again for values built in code.
      if (seen[i]) return err("duplicate field \"" + key + "\"");
      seen[i] = true;
      TV_TRY(kFields[i].read(kFields[i].name, it.value(), s));
      break;
    }
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].required && !seen[i])
      return err("missing field \"" + std::string(kFields[i].name) + "\"");
  }
  return s;
}

Result<Settings> settings_from_json_text(std::string_view text) {
  TV_ASSIGN_OR_RETURN(auto parsed, json::parse_strict(text));
  return settings_from_json(parsed);
}

Json settings_to_json(const Settings& s) {
  Json j = Json::object();
  j["recording_mode"] = std::string(json_name(s.recording_mode));
  j["language"] = s.language;
  j["launch_at_login"] = s.launch_at_login;
  j["show_widget"] = s.show_widget;
  j["api_url"] = s.api_url;
  j["hotkey"] = s.hotkey;
  j["float_edge"] = s.float_edge;
  j["float_position"] = s.float_position;
  j["auto_follow_monitor"] = s.auto_follow_monitor;
  j["auto_paste"] = s.auto_paste;
  j["app_mode"] = s.app_mode;
  j["ghost_mode"] = s.ghost_mode;
  j["bar_glass"] = s.bar_glass;
  j["ghost_before_agent"] = json::value_or_null(s.ghost_before_agent);
  j["agent_mode"] = s.agent_mode;
  j["stt_engine"] = s.stt_engine;
  j["last_call_mode"] = s.last_call_mode;
  j["extension_store_url"] = s.extension_store_url;
  j["extension_tip_dismissed"] = s.extension_tip_dismissed;
  j["custom_words"] = Json::array();
  for (const auto& w : s.custom_words) j["custom_words"].push_back(w);
  j["keep_dictation_samples"] = s.keep_dictation_samples;
  j["cloud_audio"] = s.cloud_audio;
  j["sync_history"] = s.sync_history;
  return j;
}

// A record built from parsed JSON holds valid UTF-8 only; the writers
// replace bad bytes, which keeps writing infallible for records built in code.
std::string settings_to_pretty_json(const Settings& settings) {
  return json::dump_pretty(settings_to_json(settings));
}

std::string settings_to_compact_json(const Settings& settings) {
  return json::dump_compact(settings_to_json(settings));
}

}  // namespace tv
