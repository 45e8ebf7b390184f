// Must not compile: the settings layer may not see the desktop port.
#include "port/linux/gtk_window_host.h"
