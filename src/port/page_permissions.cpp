/*
 * Decides from fixed tables whether a window may call a framework operation, and by a separate
 * rule whether a link target may be opened. page_grant hands out views of the same arrays that
 * check_page_operation searches, so the published grant and the check cannot drift apart. Label
 * and operation are tested independently: a known label may call every listed operation.
 * check_page_operation does not look at link targets; a caller has to ask link_target_allowed
 * itself.
 */
#include "port/page_permissions.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tv::port {

namespace {

// The count must match the list. One too small does not compile; one too large leaves empty names
// at the end, and an empty label would then match.
constexpr std::array<std::string_view, 9> kWindowLabels{"dashboard", "float", "float-webview",
                                                        "island",    "main",  "popover",
                                                        "preview",   "tour",  "welcome"};
constexpr std::array<std::string_view, 5> kWebviewLabels{"dashboard", "float-webview", "island",
                                                         "main", "welcome"};

// Names are compared whole, with no wildcards. Adding one means changing the 104 here, the count
// of its group and the numbers in the GrantShape test.
constexpr std::array<std::string_view, 104> kOperations{
    // Application information (7)
    "app:name", "app:version", "app:identifier", "app:framework_version", "app:bundle_type",
    "app:register_listener", "app:remove_listener",
    // Events (4)
    "event:listen", "event:unlisten", "event:emit", "event:emit_to",
    // Window queries (26)
    "window:get_all_windows", "window:scale_factor", "window:inner_position",
    "window:outer_position", "window:inner_size", "window:outer_size", "window:is_fullscreen",
    "window:is_minimized", "window:is_maximized", "window:is_focused", "window:is_decorated",
    "window:is_resizable", "window:is_maximizable", "window:is_minimizable", "window:is_closable",
    "window:is_visible", "window:is_enabled", "window:is_always_on_top", "window:title",
    "window:theme", "window:current_monitor", "window:primary_monitor", "window:monitor_from_point",
    "window:available_monitors", "window:cursor_position", "window:internal_toggle_maximize",
    // Window actions (7)
    "window:close", "window:hide", "window:show", "window:set_focus", "window:set_position",
    "window:set_always_on_top", "window:start_dragging",
    // Webviews (4)
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
    "webview:internal_toggle_devtools",
    // Updates (4)
    "updater:check", "updater:download", "updater:install", "updater:download_and_install",
    // Process (2)
    "process:exit", "process:restart",
    // Link opening (1)
    "opener:open_url",
    // Resources (1)
    "resources:close",
    // Deep links (1)
    "deep_link:get_current",
    // Global shortcuts (1)
    "global_shortcut:register",
    // Paths (8)
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
    "path:extname", "path:basename", "path:is_absolute",
    // Images (5)
    "image:from_rgba", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // Menus (22)
    "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert", "menu:remove",
    "menu:remove_at", "menu:items", "menu:get", "menu:popup", "menu:set_as_app_menu",
    "menu:set_as_window_menu", "menu:set_as_windows_menu_for_nsapp",
    "menu:set_as_help_menu_for_nsapp", "menu:text", "menu:set_text", "menu:is_enabled",
    "menu:set_enabled", "menu:is_checked", "menu:set_checked", "menu:set_accelerator",
    "menu:set_icon",
    // Tray icons (11)
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_menu",
    "tray:set_tooltip", "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path",
    "tray:set_icon_as_template", "tray:set_show_menu_on_left_click"};

template <class C>
bool contains(const C& c, std::string_view v) {
  return std::find(c.begin(), c.end(), v) != c.end();
}

}  // namespace

// The spans point to constants with static storage, so the reference and its contents stay valid
// for the whole run.
const PageGrant& page_grant() {
  static const PageGrant grant{kWindowLabels, kWebviewLabels, kOperations};
  return grant;
}

Status check_page_operation(std::string_view window_label, std::string_view operation) {
  // Each webview label is also a window label at present, so the window list alone settles this.
  const bool label_ok =
      contains(kWindowLabels, window_label) || contains(kWebviewLabels, window_label);
  // An unknown window and an unlisted operation give the same sentence, which names only the
  // operation.
  if (!label_ok || !contains(kOperations, operation)) {
    return err(ErrorCode::NotAllowed, std::string(operation) + " is not allowed");
  }
  return {};
}

bool link_target_allowed(std::string_view target) {
  std::string_view rest;
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
    if (target.substr(0, prefix.size()) == prefix) {
      rest = target.substr(prefix.size());
      break;
    }
  }
  // A word character, then any further character but a line break (the
  // word run itself may be that character, so only the second one matters).
  if (rest.size() < 2 || rest[1] == '\n') return false;
  // std::isalnum is undefined for negative values, which a plain char beyond ASCII can have, hence
  // the cast.
  const auto c = static_cast<unsigned char>(rest.front());
  return std::isalnum(c) || c == '_';
}

}  // namespace tv::port
