// Must not compile: only the desktop port sees the toolkit's headers.
#include <gtk/gtk.h>
