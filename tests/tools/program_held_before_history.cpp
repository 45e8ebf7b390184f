// The program, with one difference: once a dictation's text is delivered,
// the delivery task stops for good before it writes the history entry. A
// crash test kills it there, the instant at which a crash must lose nothing.
// The log says when it holds.
#include <unistd.h>

#include "app/program.h"
#include "dictation/delivery_task.h"
#include "runtime/log.h"

namespace {

void hold_forever() {
  tv::append_log_line("[test] delivery held before the history entry");
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  tv::dictation::set_before_history_entry_hook(&hold_forever);
  return tv::app::run_app(argc, argv);
}
