// The settings file as the defaults are written: every key in its order,
// two-space indent, no newline at the end. Shared by the record's and the
// store's tests, which both pin it byte for byte.
#pragma once

#include <string>

#include "build_config.h"

namespace tv::testing {

inline std::string default_settings_file() {
  return std::string("{\n") +
         "  \"recording_mode\": \"toggle\",\n"
         "  \"language\": \"en\",\n"
         "  \"launch_at_login\": false,\n"
         "  \"show_widget\": true,\n"
         "  \"api_url\": \"" +
         std::string(build::kProductionApiBase) +
         "\",\n"
         "  \"hotkey\": \"Fn\",\n"
         "  \"float_edge\": \"right\",\n"
         "  \"float_position\": 0.5,\n"
         "  \"auto_follow_monitor\": true,\n"
         "  \"auto_paste\": true,\n"
         "  \"app_mode\": \"stt\",\n"
         "  \"ghost_mode\": false,\n"
         "  \"bar_glass\": \"dark\",\n"
         "  \"ghost_before_agent\": null,\n"
         "  \"agent_mode\": \"general\",\n"
         "  \"stt_engine\": \"groq\",\n"
         "  \"last_call_mode\": \"\",\n"
         "  \"extension_store_url\": \"\",\n"
         "  \"extension_tip_dismissed\": false,\n"
         "  \"custom_words\": [],\n"
         "  \"keep_dictation_samples\": false,\n"
         "  \"cloud_audio\": true,\n"
         "  \"sync_history\": true\n"
         "}";
}

}  // namespace tv::testing
