// Compiles: events named by their declaration, with the declared payload.
#include "bridge/page_events.h"

struct Ping {
  int n = 0;
  TV_PAGE_RECORD(Ping, TV_KEY(n, "n"));
};
constexpr tv::bridge::Event<Ping> kPing{"ping"};
constexpr tv::bridge::Event<tv::bridge::Null> kPong{"pong"};

void probe(tv::port::PageEvents& events) {
  tv::bridge::emit_all(&events, kPing, Ping{1});
  tv::bridge::emit_to(&events, "island", kPong);
}
