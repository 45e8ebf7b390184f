// Compiles: keys in camelCase, member types the bridge reads.
#include "bridge/command_args.h"

struct DeleteRecordingArgs {
  std::string id;
  std::optional<bool> local_only;
  TV_COMMAND_ARGS(DeleteRecordingArgs, TV_ARG(id, "id"), TV_ARG(local_only, "localOnly"));
};

auto probe = DeleteRecordingArgs::command_arg_fields();
