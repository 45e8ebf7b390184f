// Program entry. Until the window shell is in place the program loads the
// settings, writes its launch line and exits.
#include "platform/app_log.h"

int main() {
  tv::append_log_line("[app] launched");
  return 0;
}
