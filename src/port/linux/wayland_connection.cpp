/*
 * Opens a client connection to the compositor, collects the globals it announces and binds its
 * seat. The registry callbacks fill and prune the list that find and bind search, so a bind can
 * succeed only after the first roundtrip has delivered the announcements.
 */
#include "port/linux/wayland_connection.h"

#include <wayland-client.h>

#include <algorithm>

namespace tv::port::native {

void WaylandConnection::on_global(void* data, wl_registry*, std::uint32_t name,
                                  const char* interface, std::uint32_t version) {
  auto* self = static_cast<WaylandConnection*>(data);
  self->globals_.push_back({name, interface, version});
}

void WaylandConnection::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto* self = static_cast<WaylandConnection*>(data);
  // The numeric name identifies a global, since several can share one interface.
  std::erase_if(self->globals_, [name](const WaylandGlobal& g) { return g.name == name; });
}

std::unique_ptr<WaylandConnection> WaylandConnection::open(const std::string& display_name) {
  wl_display* display = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
  if (!display) return nullptr;
  std::unique_ptr<WaylandConnection> c(new WaylandConnection());
  c->display_ = display;
  static const wl_registry_listener kRegistryListener = {&WaylandConnection::on_global,
                                                         &WaylandConnection::on_global_remove};
  c->registry_ = wl_display_get_registry(display);
  // The listener is static and the object lives on the heap because libwayland keeps both pointers
  // for later events.
  wl_registry_add_listener(c->registry_, &kRegistryListener, c.get());
  if (wl_display_roundtrip(display) < 0) return nullptr;
  c->seat_ = static_cast<wl_seat*>(c->bind("wl_seat", &wl_seat_interface, 1));
  if (!c->seat_) return nullptr;
  return c;
}

WaylandConnection::~WaylandConnection() {
  // The proxies belong to the display, so they are destroyed before it is disconnected. Early
  // returns in open also end here, hence the null checks.
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

// The pointer leads into globals_, so a later announcement or removal can invalidate it.
const WaylandGlobal* WaylandConnection::find(const std::string& interface) const {
  for (const auto& g : globals_)
    if (g.interface == interface) return &g;
  return nullptr;
}

void* WaylandConnection::bind(const std::string& interface, const wl_interface* type,
                              std::uint32_t version) {
  const WaylandGlobal* g = find(interface);
  if (!g) return nullptr;
  // Binding above the announced version is a protocol error: asking for 3 where 2 is announced
  // binds 2. The caller destroys the returned proxy.
  return wl_registry_bind(registry_, g->name, type, std::min(version, g->version));
}

bool WaylandConnection::healthy() const { return display_ && wl_display_get_error(display_) == 0; }

std::vector<std::string> wayland_interfaces(const std::string& display_name) {
  std::vector<std::string> names;
  auto c = WaylandConnection::open(display_name);
  if (!c) return names;
  // Names are copied because the connection closes on return; an interface announced twice appears
  // twice.
  for (const auto& g : c->globals()) names.push_back(g.interface);
  return names;
}

}  // namespace tv::port::native
