#include "call/recording_command_wiring.h"

#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/recording_commands.h"

namespace tv::call {

void register_recording_commands(app::CommandRegistry& r,
                                 std::shared_ptr<const RecordingCommands> recordings,
                                 CloudCopyDeleter delete_cloud_copy, LogLine log) {
  using app::Invocation;
  using Answer = Result<json::Json>;
  r.register_command("list_recordings", [recordings](Invocation&) -> Answer {
    return json::Json(recordings->list());
  });
  r.register_command("reveal_recording", [recordings](Invocation& inv) {
    return app::null_or_error(recordings->reveal(inv.text("id")));
  });
  r.register_command("read_saved_transcript", [recordings](Invocation& inv) -> Answer {
    auto text = recordings->read_transcript(inv.text("id"));
    if (!text) return std::move(text).take_error();
    if (!*text) return json::Json(nullptr);
    return json::Json(std::move(**text));
  });
  r.register_command("reveal_recordings_folder", [recordings](Invocation&) {
    return app::null_or_error(recordings->reveal_folder());
  });
  r.register_command("delete_recording",
                     [recordings, delete_cloud_copy, log](Invocation& inv) -> Answer {
                       const std::string& id = inv.text("id");
                       const bool local_only = inv.opt_flag("localOnly").value_or(false);
                       if (auto st = recordings->delete_recording(id); !st)
                         return std::move(st).take_error();
                       log(std::string("[recording] deleted by the user") +
                           (local_only ? " (this computer only)" : ""));
                       if (!local_only && delete_cloud_copy) delete_cloud_copy(id);
                       return json::Json(nullptr);
                     });
}

}  // namespace tv::call
