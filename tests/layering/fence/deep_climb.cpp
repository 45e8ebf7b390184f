// Must be refused by the include fence: a climb deep enough to leave the
// build tree reaches any header of the source tree.
#include "../../../../../src/app/program.h"
