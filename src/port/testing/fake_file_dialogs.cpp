// The fake host's file dialogs: the scripted dialogs it holds.
#include "port/testing/fake_window_host.h"

namespace tv::port::testing {

void FakeWindowHost::pick_file(const FileDialogSpec& spec, FileDialogDone done) {
  dialogs_->pick_file(spec, std::move(done));
}

void FakeWindowHost::save_file(const FileDialogSpec& spec, FileDialogDone done) {
  dialogs_->save_file(spec, std::move(done));
}

}  // namespace tv::port::testing
