// Program entry: everything happens in run_app.
#include "app/program.h"

int main(int argc, char** argv) { return tv::app::run_app(argc, argv); }
