// Scripted stand-ins for the desktop ports, for tests. Each records what it
// was asked and answers from fields the test sets. Thread-safe where the
// code under test may call from another thread.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "port/clipboard.h"
#include "port/keystrokes.h"
#include "port/microphone_state.h"
#include "port/ports.h"
#include "port/process_launcher.h"
#include "port/screen_capture.h"
#include "port/window_system.h"

namespace tv::port::testing {

// A scripted window. Unless a test says otherwise it belongs to the test process itself, because
// `p` defaults to getpid(). Pass std::nullopt for a window whose process is unknown, or another
// pid for a foreign one.
struct FakeWindow {
  FakeWindow(WindowId i, std::string t, std::string c = "", std::optional<pid_t> p = ::getpid(),
             WindowRole r = WindowRole::Normal, std::optional<ScreenRect> re = std::nullopt)
      : id(i), title(std::move(t)), class_name(std::move(c)), pid(p), role(r), rect(re) {}
  WindowId id = 0;
  std::string title;
  std::string class_name;
  std::optional<pid_t> pid = ::getpid();
  WindowRole role = WindowRole::Normal;
  std::optional<ScreenRect> rect;
};

// Answers are looked up in `windows` at the time of each call, so a test can add, remove or edit
// windows between calls. `foreground` is a separate field: the id in it need not be in `windows`.
class FakeWindowSystem final : public WindowSystem {
 public:
  // Top of the stacking order first.
  std::vector<FakeWindow> windows;
  std::optional<WindowId> foreground;
  std::optional<ScreenPoint> cursor;
  std::vector<Monitor> monitor_list;
  std::vector<WindowId> brought_to_front;
  // bring_to_front makes the window the foreground one when true.
  bool activation_works = true;

  std::optional<WindowId> foreground_window() override { return foreground; }
  // The match is exact. With two windows of the same title, the one higher in the stacking order
  // is returned.
  std::optional<WindowId> find_window_by_title(const std::string& title) override {
    for (const auto& w : windows)
      if (w.title == title) return w.id;
    return std::nullopt;
  }
  std::optional<std::string> window_title(WindowId id) override {
    auto* w = find(id);
    return w ? std::optional(w->title) : std::nullopt;
  }
  std::optional<std::string> window_class(WindowId id) override {
    auto* w = find(id);
    return w ? std::optional(w->class_name) : std::nullopt;
  }
  WindowRole window_role(WindowId id) override {
    auto* w = find(id);
    // An unknown id gives the same answer as an ordinary window, since the return type has no
    // empty value.
    return w ? w->role : WindowRole::Normal;
  }
  std::optional<pid_t> window_process(WindowId id) override {
    auto* w = find(id);
    // Empty in two cases: the id is unknown, or the window is listed but has no pid. window_rect()
    // works the same way.
    return w ? w->pid : std::nullopt;
  }
  std::optional<ScreenRect> window_rect(WindowId id) override {
    auto* w = find(id);
    return w ? w->rect : std::nullopt;
  }
  void bring_to_front(WindowId id) override {
    // Recorded before the outcome is decided, so a test with activation_works false can still see
    // the request. The id isn't looked up, and the order of `windows` stays as it was.
    brought_to_front.push_back(id);
    if (activation_works) foreground = id;
  }
  bool set_capture_excluded(WindowId, bool) override { return false; }
  std::optional<ScreenPoint> cursor_position() override { return cursor; }
  std::vector<Monitor> monitors() override { return monitor_list; }

 private:
  // The pointer goes into the vector, so it holds only until `windows` is next changed. Null when
  // no window has the id.
  FakeWindow* find(WindowId id) {
    for (auto& w : windows)
      if (w.id == id) return &w;
    return nullptr;
  }
};

class FakeClipboard final : public Clipboard {
 public:
  std::optional<std::string> text;  // nothing: the clipboard holds no text
  bool fail_writes = false;
  std::vector<std::string> writes;

  Result<std::string> read_text() override {
    std::lock_guard lock(mu_);
    // This tests for presence, not length: an empty string counts as text and is returned as a
    // success.
    if (!text) return err("no text");
    return *text;
  }
  Status write_text(const std::string& t) override {
    std::lock_guard lock(mu_);
    // Failed attempts are listed too. With fail_writes set, `writes` grows but `text` keeps its
    // former value, so the next read_text() still gives the old content.
    writes.push_back(t);
    if (fail_writes) return err("clipboard busy");
    text = t;
    return {};
  }
  // Held by read_text() and write_text() while they touch `text` and `writes`.
  std::mutex mu_;
};

struct KeyEvent {
  bool down;
  Key::Kind kind;
  char32_t character;
  std::chrono::steady_clock::time_point at;
};

// Records every key; `on_key` lets a test play the target application (for
// example, put the "selection" on the clipboard when Control+c goes up).
class FakeKeystrokes final : public KeystrokeSource {
 public:
  std::optional<std::string> create_error;
  std::vector<KeyEvent> events;
  std::function<void(const KeyEvent&)> on_key;

  // Simulators made here all write to this object's `events`, so keys from several of them end up
  // in one list. A simulator holds only a reference back, so this object must outlive it.
  Result<std::unique_ptr<KeystrokeSimulator>> create() override {
    if (create_error) return err(*create_error);
    return std::unique_ptr<KeystrokeSimulator>(new Sim(*this));
  }

 private:
  class Sim final : public KeystrokeSimulator {
   public:
    explicit Sim(FakeKeystrokes& owner) : owner_(owner) {}
    Status key_down(Key k) override { return record(k, true); }
    Status key_up(Key k) override { return record(k, false); }

   private:
    Status record(Key k, bool down) {
      KeyEvent e{down, k.kind, k.character, std::chrono::steady_clock::now()};
      // Stored before on_key runs, so the callback already finds the event at the end of `events`.
      // The callback finishes before key_down() or key_up() returns, so its effects are in place
      // for the caller's next step.
      owner_.events.push_back(e);
      if (owner_.on_key) owner_.on_key(e);
      return {};
    }
    FakeKeystrokes& owner_;
  };
};

class FakeScreenCapture final : public ScreenCapture {
 public:
  std::vector<ScreenRect> captured;
  std::optional<std::string> error;
  Result<ScreenPixels> capture(const ScreenRect& area) override {
    captured.push_back(area);
    if (error) return err(*error);
    ScreenPixels p;
    p.width = area.right - area.left;
    p.height = area.bottom - area.top;
    // Four bytes a pixel with no padding between rows: an area from 10 to 14 across and 0 to 2
    // down gives 4 * 2 * 4 = 32 bytes. The cast comes first so that the whole product is computed
    // in std::size_t.
    p.bgrx.resize(static_cast<std::size_t>(p.width) * p.height * 4);
    // Blue 10, green 20, red 30, fourth byte 0 everywhere.
    for (std::size_t i = 0; i < p.bgrx.size(); i += 4) {
      p.bgrx[i] = 10, p.bgrx[i + 1] = 20, p.bgrx[i + 2] = 30, p.bgrx[i + 3] = 0;
    }
    return p;
  }
};

class FakeMicrophoneProbe final : public MicrophoneProbe {
 public:
  MicrophoneState state = MicrophoneState::Live;
  MicrophoneState default_input_state() override { return state; }
};

class FakeProcessLauncher final : public ProcessLauncher {
 public:
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> shown;
  std::map<std::string, std::string> start_errors;  // program -> error text
  bool file_manager = true;

  Status start_detached(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    // The start is already recorded, so one scripted to fail is listed as well. argv must hold at
    // least the program: at(0) throws std::out_of_range on an empty list. The key must equal
    // argv[0] exactly, so a full path and a bare name are different entries.
    if (auto it = start_errors.find(argv.at(0)); it != start_errors.end()) return err(it->second);
    return {};
  }
  Status show_item_in_file_manager(const std::string& uri) override {
    shown.push_back(uri);
    if (!file_manager) return err("no file manager on the session bus");
    return {};
  }
};

// Every stand-in above, held by `ports` for the code under test (a test
// fixture may inherit it). The ports it has no stand-in for have no system
// instance either.
class FakeDesktop {
 public:
  FakeDesktop() {
    ports->set_clipboard(clip);
    ports->set_keystroke_source(keys);
    ports->set_window_system(ws);
    ports->set_screen_capture(screen);
    ports->set_microphone_probe(mic);
    ports->set_process_launcher(launcher);
  }
  // Not copyable: the callback set by copy_gives() holds `this`, and a copy would share the same
  // fakes.
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  // Plays the application in front: Ctrl+C puts `selection` on the clipboard.
  void copy_gives(std::optional<std::string> selection) {
    // Replaces any on_key set before. The clipboard changes when c is released, not when it is
    // pressed. With no selection the callback does nothing, so the old clipboard text stays.
    keys->on_key = [this, selection](const KeyEvent& e) {
      if (!e.down && e.kind == Key::Kind::Character && e.character == U'c' && selection)
        clip->text = *selection;
    };
  }

  std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeystrokes> keys = std::make_shared<FakeKeystrokes>();
  std::shared_ptr<FakeWindowSystem> ws = std::make_shared<FakeWindowSystem>();
  std::shared_ptr<FakeScreenCapture> screen = std::make_shared<FakeScreenCapture>();
  std::shared_ptr<FakeMicrophoneProbe> mic = std::make_shared<FakeMicrophoneProbe>();
  std::shared_ptr<FakeProcessLauncher> launcher = std::make_shared<FakeProcessLauncher>();
  std::shared_ptr<Ports> ports = std::make_shared<Ports>();
};

}  // namespace tv::port::testing
