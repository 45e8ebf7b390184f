// Does not compile: an event named by a bare string with a JSON text, not
// by a declaration.
#include "bridge/page_events.h"

void probe(tv::port::PageEvents& events) { events.emit_all("ping", "{\"n\":1}"); }
