// Passes the include fence: named from the top of the layers, or a system
// header.
#include <vector>
#include "runtime/clock.h"
