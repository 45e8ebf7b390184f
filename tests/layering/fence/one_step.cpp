// Must be refused by the include fence: one step out of the folder.
#  include "../app/program.h"
