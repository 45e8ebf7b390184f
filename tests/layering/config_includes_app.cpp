// Must not compile: the settings layer may not see the program layer.
#include "app/program.h"
