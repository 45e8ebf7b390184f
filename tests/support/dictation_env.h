// The surroundings a dictation part is built with in a test: the test's
// clock, the pending folder under `dir`, a fresh in-flight set, the
// journal's log and events, and the default settings record. The test sets
// the rest (the token, the sending, the shell) itself.
#pragma once

#include <filesystem>
#include <memory>

#include "config/settings.h"
#include "dictation/dictation_env.h"
#include "dictation/pending_recordings.h"
#include "support/event_journal.h"

namespace tv::testing {

inline dictation::DictationEnv dictation_env(const Clock& clock, const std::filesystem::path& dir,
                                             EventJournal& journal) {
  dictation::DictationEnv env;
  env.clock = &clock;
  env.pending_folder = dir / "pending";
  env.in_flight = std::make_shared<dictation::InFlightSet>();
  env.log = journal.log();
  env.emit_all = journal.emit();
  env.load_settings = [] { return Settings{}; };
  return env;
}

}  // namespace tv::testing
