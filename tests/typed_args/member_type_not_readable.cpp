// Does not compile: the bridge reads no argument into an int.
#include "bridge/command_args.h"

struct PlaceTourArgs {
  int height = 0;
  TV_COMMAND_ARGS(PlaceTourArgs, TV_ARG(height, "height"));
};

auto probe = PlaceTourArgs::command_arg_fields();
