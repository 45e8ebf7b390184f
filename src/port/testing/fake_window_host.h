// A window host in memory for the shell's logic tests: windows by label
// with titles, visibility, focus, frames, scale and monitors; page events
// are recorded instead of delivered; main-thread posts run inline (its
// main_runner() is an InlineRunner). It implements every role of the
// window host; each role's part is its own file (fake_windows, fake_pages,
// fake_tray, fake_file_dialogs, fake_global_shortcuts, fake_process).
//
// Threads: one test thread; emitted events may be recorded from any thread.
#pragma once

#include <map>
#include <mutex>

#include "port/testing/scripted_file_dialogs.h"
#include "port/window_host.h"
#include "runtime/main_thread.h"

namespace tv::port::testing {

struct FakeHostWindow {
  WindowSpec spec;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool focusable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  PhysicalPosition position;
  LogicalSize size;
  double scale = 1.0;
  int drag_starts = 0;
  int raises = 0;
  bool minimized = false;
  bool ignores_cursor = false;
  std::function<void(const WindowEvent&)> on_event;
  std::vector<std::function<void(const WindowEvent&)>> listeners;
};

struct RecordedEvent {
  std::optional<std::string> target;  // nothing = to all windows
  std::string event;
  std::string payload_json;
};

struct RecordedChannelMessage {
  std::string label;
  std::uint64_t channel;
  std::string message_json;
};

// The menu the fake shows, while it is open.
struct FakeMenu {
  MenuHandle handle = 0;
  std::string label;  // the window it was opened over
  std::vector<MenuEntry> entries;
  std::function<void(const std::string&)> on_choice;
};

class FakeWindowHost final : public WindowHost {
 public:
  FakeWindowHost();
  ~FakeWindowHost() override;

  // The runner its callers hand on: every post runs at once, inline.
  std::shared_ptr<MainRunner> main_runner() const { return main_; }

  // --- test controls ---
  void set_monitors(std::vector<MonitorInfo> monitors);  // the first is primary
  FakeHostWindow* window(const std::string& label);
  // Delivers a window event as the system would (moves update the frame).
  void simulate(const WindowEvent& e);
  // A page command as if the page had called it; the answer comes back.
  Result<std::string> invoke_from_page(const std::string& label, const std::string& command,
                                       const std::string& args_json = "{}");
  // A page emits an event (reaches the back-end's handler and is recorded).
  void emit_from_page(const std::string& label, const std::string& event,
                      const std::string& payload_json, std::optional<std::string> target = {});
  void click_tray(const TrayClick& click);
  // The file dialogs it shows: scripted, answered by the test.
  ScriptedFileDialogs& dialogs() { return *dialogs_; }
  bool press_shortcut(const std::string& accelerator);
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedChannelMessage> channel_messages() const;
  void clear_events();
  // Makes the next answers of outer_position / outer_size / scale_factor /
  // current_monitor for every window fail, as a window being torn down does.
  void fail_frame_queries(bool positions, bool sizes, bool scales, bool monitors);
  std::vector<std::string> opened_urls() const { return opened_urls_; }
  std::optional<int> exit_code() const { return exit_code_; }
  bool restarted() const { return restarted_; }

  // --- Windows, WindowLayout, WindowEvents, Monitors (fake_windows.cpp) ---
  Status create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Status close(const std::string& label) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Result<std::string> title(const std::string& label) const override;
  Status set_size(const std::string& label, LogicalSize size) override;
  // A window moved onto another monitor takes that monitor's scale.
  Status set_position(const std::string& label, PhysicalPosition position) override;
  Status set_logical_position(const std::string& label, LogicalPosition position) override;
  Result<PhysicalPosition> outer_position(const std::string& label) const override;
  Result<PhysicalSize> outer_size(const std::string& label) const override;
  Result<double> scale_factor(const std::string& label) const override;
  bool is_visible(const std::string& label) const override;
  bool is_focused(const std::string& label) const override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_focusable(const std::string& label, bool on) override;
  Status set_skip_taskbar(const std::string& label, bool on) override;
  Status raise(const std::string& label) override;
  Status start_dragging(const std::string& label) override;
  void set_window_event_handler(const std::string& label,
                                std::function<void(const WindowEvent&)> handler) override;
  void add_window_event_listener(const std::string& label,
                                 std::function<void(const WindowEvent&)> listener) override;
  std::optional<MonitorInfo> current_monitor(const std::string& label) const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<PhysicalPosition> cursor_position() const override { return cursor_; }
  void set_cursor(std::optional<PhysicalPosition> p) { cursor_ = p; }
  // --- popover, menus, dock (fake_menus.cpp) ---
  bool is_minimized(const std::string& label) const override;
  Status set_ignore_cursor_events(const std::string& label, bool on) override;
  Result<MenuHandle> popup_menu(const std::string& label, const std::vector<MenuEntry>& entries,
                                std::function<void(const std::string& id)> on_choice) override;
  Status show_message(const std::string& label, const std::string& title,
                      const std::string& body) override;
  // The small message windows shown, oldest first: "label | title | body".
  const std::vector<std::string>& messages() const { return messages_; }
  Status set_menu_item_text(MenuHandle menu, const std::string& item_id,
                            const std::string& text) override;
  // The open menu, if any; how many were popped up so far.
  const FakeMenu* open_menu() const { return open_menu_ ? &*open_menu_ : nullptr; }
  int menus_shown() const { return menus_shown_; }
  // The user picks the item `id` of the open menu (the menu closes first, as
  // on the desktop); false when no menu is open or the item is not there or
  // greyed out (the menu then stays open).
  bool choose_menu_item(const std::string& id);
  // The user dismisses the open menu without a choice.
  void dismiss_menu() { open_menu_.reset(); }
  // --- PageHost (fake_pages.cpp) ---
  void set_invoke_handler(InvokeHandler handler) override { invoke_ = std::move(handler); }
  void set_page_event_handler(std::function<void(const PageEmitted&)> handler) override {
    on_emit_ = std::move(handler);
  }
  std::shared_ptr<PageEvents> page_events() override;
  // --- TrayHost (fake_tray.cpp) ---
  Status create_tray(const TraySpec& spec, std::function<void(const TrayClick&)> on_click) override;
  Status set_tray_tooltip(const std::string& id, const std::string& tooltip) override;
  Status set_tray_click_handler(const std::string& id,
                                std::function<void(const TrayClick&)> on_click) override;
  std::optional<TraySpec> tray() const { return tray_; }
  // --- FileDialogs (fake_file_dialogs.cpp) ---
  void pick_file(const FileDialogSpec& spec, FileDialogDone done) override;
  void save_file(const FileDialogSpec& spec, FileDialogDone done) override;
  // --- GlobalShortcuts (fake_global_shortcuts.cpp) ---
  Status register_shortcut(const std::string& accelerator, std::function<void()> on_press) override;
  void unregister_shortcuts() override { shortcuts_.clear(); }
  // --- ProcessControl (fake_process.cpp) ---
  Status open_url(const std::string& url) override;
  void exit(int code) override;
  void restart() override;
  void set_exit_handler(std::function<void()> handler) override { on_exit_ = std::move(handler); }

 private:
  class Sink;
  std::map<std::string, FakeHostWindow> windows_;
  std::vector<MonitorInfo> monitors_;
  std::optional<PhysicalPosition> cursor_;
  bool fail_positions_ = false, fail_sizes_ = false, fail_scales_ = false, fail_monitors_ = false;
  InvokeHandler invoke_;
  std::function<void(const PageEmitted&)> on_emit_;
  std::shared_ptr<Sink> sink_;
  std::optional<TraySpec> tray_;
  std::function<void(const TrayClick&)> on_tray_;
  std::shared_ptr<ScriptedFileDialogs> dialogs_ = std::make_shared<ScriptedFileDialogs>();
  std::vector<std::string> opened_urls_;
  std::map<std::string, std::function<void()>> shortcuts_;
  std::optional<int> exit_code_;
  bool restarted_ = false;
  std::function<void()> on_exit_;
  std::shared_ptr<MainRunner> main_ = std::make_shared<InlineRunner>();
  std::optional<FakeMenu> open_menu_;
  std::vector<std::string> messages_;
  MenuHandle last_menu_ = 0;
  int menus_shown_ = 0;
};

}  // namespace tv::port::testing
