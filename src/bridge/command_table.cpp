/*
 * Holds, in constant data, the signature of each command a page may call, and answers lookups by
 * name. Small helpers build the argument specs, each row passes them to the CommandSpec
 * constructor, and two compile-time checks then guard the row count and the order. The binary
 * search in find_command depends on that order, so a row goes in at its sorted place, not at the
 * end. Nothing here changes at run time, so the spans and pointers handed out stay valid for the
 * whole program and reads need no lock.
 */
#include "bridge/command_table.h"

#include <algorithm>
#include <array>

namespace tv::bridge {

namespace {

// Short forms keep most rows on one line. The choice matters: an M command holds the main thread
// until it has its answer, while a T command runs detached on the task pool.
constexpr Runs M = Runs::Main;
constexpr Runs T = Runs::Task;

// These helpers pair a key with its kind, so a row reads like a signature: text("id") gives {"id",
// ArgKind::Text}. The key is a view and is not copied, so pass a string literal or other storage
// that outlives the table.
constexpr ArgSpec text(std::string_view k) { return {k, ArgKind::Text}; }
constexpr ArgSpec opt_text(std::string_view k) { return {k, ArgKind::OptText}; }
constexpr ArgSpec flag(std::string_view k) { return {k, ArgKind::Flag}; }
constexpr ArgSpec opt_flag(std::string_view k) { return {k, ArgKind::OptFlag}; }
constexpr ArgSpec number(std::string_view k) { return {k, ArgKind::Number}; }
constexpr ArgSpec opt_value(std::string_view k) { return {k, ArgKind::OptValue}; }
constexpr ArgSpec text_list(std::string_view k) { return {k, ArgKind::TextList}; }
constexpr ArgSpec list(std::string_view k) { return {k, ArgKind::List}; }
constexpr ArgSpec object(std::string_view k) { return {k, ArgKind::Object}; }
constexpr ArgSpec settings(std::string_view k) { return {k, ArgKind::Settings}; }
constexpr ArgSpec page(std::string_view k) { return {k, ArgKind::Page}; }
constexpr ArgSpec channel(std::string_view k) { return {k, ArgKind::Channel}; }
// Constants rather than helpers, because an injected argument has a fixed key and is_injected
// picks it out by kind. They still take a slot of kMaxArgs: stop_interview has APP plus four page
// arguments, which fills all five.
constexpr ArgSpec APP{"app", ArgKind::App};
constexpr ArgSpec STATE{"state", ArgKind::State};

// Sorted by name (byte order), which find_command relies on.
constexpr std::array kTable = {
    CommandSpec{"app_log_cmd", M, text("message")},
    CommandSpec{"ask_about_call", T, text("id"), list("messages"), channel("onEvent")},
    CommandSpec{"begin_sign_in", M},
    CommandSpec{"cancel_file_picker_cmd", M, APP},
    CommandSpec{"cancel_fix_speakers", M},
    CommandSpec{"cancel_transcribe_file", M},
    CommandSpec{"check_accessibility_permission", M},
    CommandSpec{"check_microphone_permission", M},
    CommandSpec{"clear_history_cmd", M},
    CommandSpec{"close_tour", M, APP, flag("finished")},
    CommandSpec{"cloud_recording_url", T, text("id")},
    CommandSpec{"delete_history_entry_cmd", M, text("id")},
    CommandSpec{"delete_interview_context", T, text("mode"), text("kind")},
    CommandSpec{"delete_recording", T, text("id"), opt_flag("localOnly")},
    CommandSpec{"dismiss_extension_tip", M},
    CommandSpec{"drag_end", M},
    CommandSpec{"drag_float_window", M, APP, number("dx"), number("dy")},
    CommandSpec{"fix_accessibility_and_restart", M, APP},
    CommandSpec{"fix_speakers", T, text("id"), list("lines"), object("names"), channel("onEvent")},
    CommandSpec{"focus_island_cmd", M, APP},
    CommandSpec{"get_active_app", M},
    CommandSpec{"get_auth_token", T},
    CommandSpec{"get_custom_words", T},
    CommandSpec{"get_history_cmd", M},
    CommandSpec{"get_interview_context", T, text("mode")},
    CommandSpec{"get_selected_text_cmd", T, APP},
    CommandSpec{"get_session_record", T, text("id")},
    CommandSpec{"get_settings_cmd", T},
    CommandSpec{"get_usage", T},
    CommandSpec{"get_user_info", T},
    CommandSpec{"ghost_locked_cmd", M},
    CommandSpec{"ghost_on_cmd", M, APP},
    CommandSpec{"has_auth_token_marker", T},
    CommandSpec{"held_later_cmd", M, APP},
    CommandSpec{"held_state_cmd", M},
    CommandSpec{"hide_popover", M, APP},
    CommandSpec{"interview_answer", T, APP, opt_text("depth"), opt_text("question"),
                opt_text("source")},
    CommandSpec{"interview_is_active", M},
    CommandSpec{"interview_live_info", M},
    CommandSpec{"interview_state", T, opt_value("since")},
    CommandSpec{"list_announcements", T},
    CommandSpec{"list_cloud_recordings", T},
    CommandSpec{"list_recordings", M},
    CommandSpec{"list_session_records", T},
    CommandSpec{"log_accessibility_step", M, text("step")},
    CommandSpec{"logout", T},
    CommandSpec{"meet_call_open", T},
    CommandSpec{"name_record_speakers", T, text("id"), object("names")},
    CommandSpec{"name_speakers", T, object("names")},
    CommandSpec{"open_permission_settings_cmd", M, page("page")},
    CommandSpec{"paste_text", T, APP, text("text")},
    CommandSpec{"pick_context_file", T, APP, text("mode"), text("kind")},
    CommandSpec{"pick_transcribe_file", T, APP},
    CommandSpec{"place_tour", M, APP, number("height")},
    CommandSpec{"platform_info", M},
    CommandSpec{"preview_transcribe_cmd", T, STATE},
    CommandSpec{"read_saved_transcript", M, text("id")},
    CommandSpec{"rejoin_interview", T, APP, opt_text("session")},
    CommandSpec{"report_client_error_cmd", M, text("message")},
    CommandSpec{"request_accessibility_permission", M},
    CommandSpec{"request_system_audio_permission", T},
    CommandSpec{"reset_accessibility_cmd", M, APP},
    CommandSpec{"resize_float_window", M, APP, number("width"), number("height")},
    CommandSpec{"resize_island", M, APP, number("width"), number("height")},
    CommandSpec{"resize_popover", M, APP, number("height")},
    CommandSpec{"reveal_recording", M, text("id")},
    CommandSpec{"reveal_recordings_folder", M},
    CommandSpec{"save_auth_token", T, text("token")},
    CommandSpec{"save_settings_cmd", T, settings("settings")},
    CommandSpec{"save_transcript_txt", T, APP, text("fileName"), text("text")},
    CommandSpec{"search_history_cmd", M, text("query")},
    CommandSpec{"set_app_mode_cmd", M, APP, text("mode")},
    CommandSpec{"set_auto_paste_cmd", M, flag("on")},
    CommandSpec{"set_bar_glass_cmd", M, APP, text("glass")},
    CommandSpec{"set_custom_words", T, text_list("words")},
    CommandSpec{"set_update_required_cmd", M, flag("required")},
    CommandSpec{"show_dashboard_cmd", T, APP},
    CommandSpec{"show_dashboard_page", T, APP, text("page"), opt_text("call")},
    CommandSpec{"show_welcome_cmd", T, APP},
    CommandSpec{"start_interview", T, APP, text("mode")},
    CommandSpec{"start_recording_cmd", T, APP, STATE},
    CommandSpec{"start_tour", M, APP},
    CommandSpec{"stop_and_transcribe_cmd", T, APP, STATE},
    CommandSpec{"stop_call_chat", M},
    CommandSpec{"stop_interview", T, APP, opt_text("reason"), opt_flag("remote"),
                opt_text("recordId"), opt_flag("keepCall")},
    CommandSpec{"sync_history_now", M},
    CommandSpec{"take_accessibility_fix_pending", M},
    CommandSpec{"take_interview_toggle", M},
    CommandSpec{"take_screenshot_cmd", M},
    CommandSpec{"toggle_ghost_mode_cmd", M, APP},
    CommandSpec{"toggle_island_cmd", M, APP},
    CommandSpec{"transcribe_file_cmd", T, APP, text("path")},
    CommandSpec{"transcribe_saved_call", T, APP, text("id")},
    CommandSpec{"upload_context_file", T, text("mode"), text("kind"), text("path")},
    CommandSpec{"upload_interview_context", T, text("mode"), text("kind"), opt_text("filename"),
                opt_text("dataBase64"), opt_text("text")},
    CommandSpec{"voice_memory_enabled", T},
};

// The array size is deduced from the rows, so adding or removing a command stops the build until
// this number is changed too. The header's comment states the same count.
static_assert(kTable.size() == 96);

// Compares each row with the one before it. Starting at 1 keeps i - 1 in range, and a table of one
// row or none counts as sorted.
constexpr bool sorted_by_name() {
  for (std::size_t i = 1; i < kTable.size(); ++i) {
    // Negating a strict less-than rejects equal names as well as misplaced ones, so a duplicate
    // command cannot compile. Underscore (0x5F) sorts before lowercase letters, which is why
    // log_accessibility_step comes before logout.
    if (!(kTable[i - 1].name < kTable[i].name)) return false;
  }
  return true;
}
// In an unsorted table the binary search could step past an existing row and report a known
// command as unknown; this turns that into a build error.
static_assert(sorted_by_name());

// The element type is spelled out because deduction from the literals would give const char*,
// which permission_pages could not return as a span of string_view. Raising the count without
// adding a name would leave an empty string among the accepted values.
constexpr std::array<std::string_view, 3> kPermissionPages = {"microphone", "accessibility",
                                                              "systemAudio"};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

// The result points into the table itself, so callers must not free it and may keep it.
const CommandSpec* find_command(std::string_view name) {
  // Finds the first row whose name is not less than the one asked for, in about seven comparisons
  // for 96 rows. The comparator takes the row first and the name second, as lower_bound requires.
  auto it = std::lower_bound(kTable.begin(), kTable.end(), name,
                             [](const CommandSpec& c, std::string_view n) { return c.name < n; });
  // The search gives a position, not a match: "drag" lands on drag_end and is rejected by the name
  // comparison. A name after the last row gives end(), which must be tested first because it
  // cannot be dereferenced.
  if (it == kTable.end() || it->name != name) return nullptr;
  return &*it;
}

std::span<const std::string_view> permission_pages() { return kPermissionPages; }

}  // namespace tv::bridge
