// Does not compile: the payload is a struct the pages cannot receive (it
// describes no keys), so no event may carry it.
#include "bridge/page_events.h"

struct Undeclared {
  int n = 0;
};

void probe(tv::port::PageEvents& events) {
  tv::bridge::emit_all(&events, tv::bridge::Event<Undeclared>{"ping"}, Undeclared{1});
}
