// Page events, declared once beside their emitter as a name and a payload
// type the pages can receive (page_values.h):
//
//   inline constexpr bridge::Event<HeldState> kHeldChanged{"held-changed"};
//   inline constexpr bridge::Event<bool> kGhostModeChanged{"ghost-mode-changed"};
//   inline constexpr bridge::Event<bridge::Null> kRecordingStarted{"recording-started"};
//
// and sent only through them:
//
//   bridge::emit_all(events, kHeldChanged, state);
//   bridge::emit_to(events, "island", kGhostModeChanged, true);
//   env.emit_all(bridge::event_message(kRecordingStarted));
//
// A payload of another type, or an event named by a bare string, does not
// compile: the port's EventMessage is made here and nowhere else in the
// back-end. The pages' generated module lists every declaration with its
// payload's TypeScript type.
//
// Events that only the pages send (to each other or to the back-end) are
// declared the same way, beside the code that hears them or in
// app/page_sent_events.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "bridge/page_values.h"
#include "port/page_bridge.h"

namespace tv::bridge {

template <PageType P>
struct Event {
  using Payload = P;
  std::string_view name;
  // The payload is a state a page shows rather than a happening: a page that
  // starts listening after it was sent still gets the latest one.
  bool lasting = false;
};

// The only maker of the back-end's event messages.
struct EventMessages {
  template <class P>
  static port::EventMessage make(const Event<P>& event, const P& payload) {
    return port::EventMessage(std::string(event.name),
                              json::dump_compact(PageValue<P>::to_json(payload)), event.lasting);
  }
};

template <class P>
port::EventMessage event_message(const Event<P>& event, const std::type_identity_t<P>& payload) {
  return EventMessages::make(event, payload);
}
inline port::EventMessage event_message(const Event<Null>& event) {
  return EventMessages::make(event, Null{});
}

// Where code that only sends to every page sends (an env's seam; tests
// record what it is given).
using EmitEvent = std::function<void(const port::EventMessage&)>;

// An EmitEvent that sends to every page through `events`; without events it
// drops what it is given.
inline EmitEvent emit_all_through(std::shared_ptr<port::PageEvents> events) {
  return [events = std::move(events)](const port::EventMessage& m) {
    if (events) events->emit_all(m);
  };
}

// To every page; nothing without events.
template <class P>
void emit_all(port::PageEvents* events, const Event<P>& event,
              const std::type_identity_t<P>& payload) {
  if (events) events->emit_all(event_message(event, payload));
}
inline void emit_all(port::PageEvents* events, const Event<Null>& event) {
  if (events) events->emit_all(event_message(event));
}
template <class P>
void emit_all(const std::shared_ptr<port::PageEvents>& events, const Event<P>& event,
              const std::type_identity_t<P>& payload) {
  emit_all(events.get(), event, payload);
}
inline void emit_all(const std::shared_ptr<port::PageEvents>& events, const Event<Null>& event) {
  emit_all(events.get(), event);
}

// To the page of one window; nothing without events.
template <class P>
void emit_to(port::PageEvents* events, const std::string& window_label, const Event<P>& event,
             const std::type_identity_t<P>& payload) {
  if (events) events->emit_to(window_label, event_message(event, payload));
}
inline void emit_to(port::PageEvents* events, const std::string& window_label,
                    const Event<Null>& event) {
  if (events) events->emit_to(window_label, event_message(event));
}
template <class P>
void emit_to(const std::shared_ptr<port::PageEvents>& events, const std::string& window_label,
             const Event<P>& event, const std::type_identity_t<P>& payload) {
  emit_to(events.get(), window_label, event, payload);
}
inline void emit_to(const std::shared_ptr<port::PageEvents>& events,
                    const std::string& window_label, const Event<Null>& event) {
  emit_to(events.get(), window_label, event);
}

// What the pages' generated module writes of an event.
struct EventDeclaration {
  std::string_view name;
  std::string payload_ts;
  bool lasting = false;
};
template <class P>
EventDeclaration declaration_of(const Event<P>& event) {
  return {event.name, ts_of<P>(), event.lasting};
}

}  // namespace tv::bridge
