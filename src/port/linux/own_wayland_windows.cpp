/*
 * Keeps the list in one process-wide map from window id to title and focus flag, under one mutex.
 * The class holds no data of its own: its methods reach the map through state() and lock it for
 * the whole call. Answers are copies, so no caller keeps a reference into the map after the lock
 * is released.
 */
#include "port/linux/own_wayland_windows.h"

#include <map>
#include <mutex>

namespace tv::port::native {

namespace {

struct Entry {
  std::string title;
  bool focused = false;
};

struct State {
  std::mutex mu;
  std::map<WindowId, Entry> windows;
  WindowId next = 1;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

OwnWaylandWindows& OwnWaylandWindows::instance() {
  static OwnWaylandWindows list;
  return list;
}

WindowId OwnWaylandWindows::add(const std::string& title) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  // The first id is (1 << 62) | 1, the next (1 << 62) | 2; removal does not turn the counter back.
  const WindowId id = kOwnWaylandWindowBit | s.next++;
  s.windows[id] = {title, false};
  return id;
}

void OwnWaylandWindows::set_title(WindowId id, const std::string& title) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (auto it = s.windows.find(id); it != s.windows.end()) it->second.title = title;
}

void OwnWaylandWindows::set_focused(WindowId id, bool focused) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  if (auto it = s.windows.find(id); it != s.windows.end()) it->second.focused = focused;
}

void OwnWaylandWindows::remove(WindowId id) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.windows.erase(id);
}

std::optional<WindowId> OwnWaylandWindows::find(const std::string& title) const {
  auto& s = state();
  std::lock_guard lock(s.mu);
  // The map is ordered by id, so among equal titles the window added first is found.
  for (const auto& [id, e] : s.windows)
    if (e.title == title) return id;
  return std::nullopt;
}

std::optional<std::string> OwnWaylandWindows::title(WindowId id) const {
  auto& s = state();
  std::lock_guard lock(s.mu);
  auto it = s.windows.find(id);
  if (it == s.windows.end()) return std::nullopt;
  return it->second.title;
}

std::optional<WindowId> OwnWaylandWindows::focused() const {
  auto& s = state();
  std::lock_guard lock(s.mu);
  for (const auto& [id, e] : s.windows)
    if (e.focused) return id;
  return std::nullopt;
}

bool OwnWaylandWindows::owns(WindowId id) const {
  auto& s = state();
  std::lock_guard lock(s.mu);
  return s.windows.contains(id);
}

}  // namespace tv::port::native
