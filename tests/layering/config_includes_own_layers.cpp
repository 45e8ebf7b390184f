// Compiles: the settings layer sees itself and the layers below it.
#include "bridge/command_table.h"
#include "config/settings.h"
#include "port/window_host.h"
#include "runtime/log.h"

int layering_probe_marker() { return 0; }
