// One client connection to the Wayland compositor of the session, with the
// globals it announced and the seat bound. Each Wayland port opens its own
// and uses it on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;
struct wl_seat;

namespace tv::port::native {

struct WaylandGlobal {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class WaylandConnection {
 public:
  // "" = $WAYLAND_DISPLAY (or "wayland-0"); nothing when no compositor
  // answers or it offers no seat.
  static std::unique_ptr<WaylandConnection> open(const std::string& display_name = "");
  ~WaylandConnection();
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;

  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  const std::vector<WaylandGlobal>& globals() const { return globals_; }
  // The announced global of that interface, or null.
  const WaylandGlobal* find(const std::string& interface) const;
  // Binds the global of `interface` at `version` or lower; null when the
  // compositor does not offer it.
  void* bind(const std::string& interface, const wl_interface* type, std::uint32_t version);
  // False once the connection has failed (a protocol error, a lost server).
  bool healthy() const;

 private:
  WaylandConnection() = default;
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version);
  static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::vector<WaylandGlobal> globals_;
};

// The interface names a compositor offers, one short look with a
// connection of its own; empty when no Wayland compositor answers.
std::vector<std::string> wayland_interfaces(const std::string& display_name = "");

}  // namespace tv::port::native
