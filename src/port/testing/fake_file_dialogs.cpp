// The fake host's file dialogs: one pending dialog, answered by tests.
#include "port/testing/fake_window_host.h"

namespace tv::port::testing {

void FakeWindowHost::answer_dialog(std::optional<std::filesystem::path> path) {
  auto done = std::move(dialog_done_);
  dialog_done_ = nullptr;
  dialog_spec_.reset();
  if (done) done(std::move(path));
}

void FakeWindowHost::pick_file(const FileDialogSpec& spec, PathCallback done) {
  dialog_spec_ = spec;
  dialog_done_ = std::move(done);
}

void FakeWindowHost::save_file(const FileDialogSpec& spec, PathCallback done) {
  dialog_spec_ = spec;
  dialog_done_ = std::move(done);
}

}  // namespace tv::port::testing
