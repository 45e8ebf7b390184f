// Does not compile: the key of `local_only` is not its camelCase form.
#include "bridge/command_args.h"

struct DeleteRecordingArgs {
  std::string id;
  std::optional<bool> local_only;
  TV_COMMAND_ARGS(DeleteRecordingArgs, TV_ARG(id, "id"), TV_ARG(local_only, "local_only"));
};

auto probe = DeleteRecordingArgs::command_arg_fields();
