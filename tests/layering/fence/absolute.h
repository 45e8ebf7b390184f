// Must be refused by the include fence: an absolute include.
#pragma once
#include </usr/include/stdio.h>
