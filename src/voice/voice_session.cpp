// The start of a call's voice session.
#include "voice/voice_session.h"

#include <limits>

#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/threads.h"
#include "voice/book_file.h"

namespace tv::voice {

// A fresh book and one read from disk both get these limits, so a rejoined call works by the same
// rules.
VoiceTuning default_voice_tuning() {
  VoiceTuning t;
  t.min_samples = 3;
  t.min_new_speech_ms = 5000;
  t.min_clip_ms = 1500;
  t.max_clip_ms = 6000;
  t.max_pending = 8;
  t.match_threshold = 0.55f;
  t.unsure_threshold = 0.45f;
  t.match_margin = 0.05f;
  t.cluster_threshold = 0.55f;
  t.merge_threshold = 0.78f;
  t.weight_cap_secs = 60.0f;
  return t;
}

// Gives nothing only when the model file is missing. An unusable earlier book, a failed copy or a
// missing thread is logged, and the caller still gets a handle.
std::optional<VoiceStart> start_voice_session(
    const std::optional<std::filesystem::path>& earlier_book,
    const std::optional<std::filesystem::path>& recording_dir, std::uint32_t highest_shown,
    const VoiceSessionOptions& options) {
  // A path given in the options wins over the search.
  std::optional<std::filesystem::path> model_path = options.model_path;
  if (!model_path) model_path = find_voice_model(options.resource_dir, options.user_voice_dir);
  std::error_code ec;
  if (!model_path || !std::filesystem::exists(*model_path, ec)) {
    append_log_line("[voice] off: model not found");
    return std::nullopt;
  }
  const VoiceTuning tuning = default_voice_tuning();
  auto session = std::make_shared<VoiceSession>();
  // Without a recording folder save_path stays empty, and an earlier book isn't copied.
  if (recording_dir) session->save_path = *recording_dir / std::string(kBookFileName);
  if (!earlier_book) {
    session->book = fresh_voice_book(tuning);
  } else {
    LoadedBook loaded = read_voice_book(*earlier_book, kVoiceModelTag, tuning);
    // The returned book is taken in either case; the load kind only decides the log line and
    // whether the file is copied.
    session->book = std::move(loaded.book);
    if (loaded.load.kind != BookLoad::Kind::Book) {
      append_log_line("[voice] rejoined: starting a fresh book (" + loaded.load.debug_text() + ")");
    } else {
      append_log_line("[voice] rejoined: book loaded (" + std::to_string(loaded.load.persons) +
                      " people)");
      if (session->save_path) {
        // Copied like every file we write: read as a regular file, written
        // through a temporary file of our own, never through a link.
        auto bytes = read_regular_file(*earlier_book, kMaxBookFileBytes);
        Status copied = bytes ? write_file_atomically(*session->save_path, *bytes)
                              : Status(std::move(bytes).take_error());
        if (!copied) append_log_line("[voice] couldn't copy the book: " + copied.error());
      }
    }
  }
  // New people must not get a number the call already shows: with 4 shown and next_id 2, the next
  // is 5. At the largest value adding 1 would wrap to 0, so it is kept as it is.
  const std::uint32_t floor = highest_shown == std::numeric_limits<std::uint32_t>::max()
                                  ? highest_shown
                                  : highest_shown + 1;
  session->book.next_id = std::max(session->book.next_id, floor);
  session->events = std::make_shared<BookEvents>(std::numeric_limits<std::size_t>::max());

  auto handle = std::make_shared<VoiceHandle>();
  handle->session = session;
  VoiceModelLoader loader =
      options.loader ? *options.loader : make_voice_model_loader(*model_path, options.model_digest);
  try {
    // The thread holds the session but not the handle. The handle owns the thread, so holding it
    // here would keep both alive for good.
    handle->worker.emplace(
        [session, loader = std::move(loader), worker = options.worker]() mutable {
          set_current_thread_name("voice");
          run_voice_worker(std::move(session), std::move(loader), worker);
        });
  } catch (const std::system_error&) {
    // The handle is still returned. With the session off, speaker_label_for queues nothing and
    // releases each line at once, so no line waits for a worker that doesn't exist.
    switch_voice_off(*session, "no worker thread");
  }
  return VoiceStart{handle, session->events};
}

std::uint32_t highest_key_part(VoiceHandle& handle) {
  // The worker may already be running and changing the book, so the keys are read under book_mu. A
  // book without keys gives 0.
  std::lock_guard lock(handle.session->book_mu);
  std::uint32_t part = 0;
  for (const auto& [key, state] : handle.session->book.keys) part = std::max(part, key.part);
  return part;
}

}  // namespace tv::voice
