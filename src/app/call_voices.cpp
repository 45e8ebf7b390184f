/*
 * Connects the call engine's voice interfaces to the voice service. start_call_voice turns a
 * call's request into the service's start values; if a session opens, it returns two adapters over
 * it. VoiceOfCall names lines, feeds the ring and ends the session, while BookChanges passes on
 * what the session learns about people. VoicesSubsystem ties the service's own start and stop to
 * the program's.
 */
#include "app/call_voices.h"

#include <future>

#include "port/known_folders.h"
#include "port/linux/linux_desktop.h"
#include "runtime/required.h"
#include "shell/exit_hook.h"
#include "voice/speaker_model.h"
#include "voice/voice_session.h"

namespace tv::app {

namespace {

// The voice worker's channel as the people task reads it.
class BookChanges final : public call::PeopleUpdates {
 public:
  explicit BookChanges(std::shared_ptr<voice::BookEvents> events) : events_(std::move(events)) {}
  std::optional<call::PeopleEvent> receive() override {
    auto event = events_->recv();
    // No event from the channel becomes nullopt here.
    if (!event) return std::nullopt;
    return std::visit(
        [](auto&& e) -> call::PeopleEvent {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, voice::NewPersonEvent>)
            return call::NewPersonChange{e.person, e.soniox, e.part};
          else if constexpr (std::is_same_v<E, voice::AssignedEvent>)
            return call::AssignedChange{e.person, e.score, e.soniox, e.part};
          else
            return call::MergedChange{e.from, e.to};
        },
        *event);
  }

 private:
  std::shared_ptr<voice::BookEvents> events_;
};

// One call's voice session.
class VoiceOfCall final : public call::CallVoice {
 public:
  // The clock is kept as a plain pointer, so it must outlive this object and also the pending
  // labels, which carry their own copy of the pointer.
  VoiceOfCall(std::shared_ptr<voice::VoiceService> service,
              std::shared_ptr<voice::VoiceHandle> handle, const Clock& clock)
      : service_(std::move(service)), handle_(std::move(handle)), clock_(&clock) {}
  // A call dropped without its stop (the engine going mid-call) still ends
  // its worker: a running thread must never be left behind unjoined.
  ~VoiceOfCall() override { service_->end_call(*handle_); }

  bool labels_speakers() const override {
    const voice::VoiceSession& s = *handle_->session;
    // Either flag is enough: with the first one off, lines are still labelled once names have been
    // given.
    return s.enabled.load() || s.names_given.load();
  }

  call::SpeakerLabelAnswer speaker_label_for(const call::UtteranceSpeaker& speaker,
                                             std::uint64_t start_ms,
                                             std::uint64_t end_ms) override {
    voice::SpeakerLabel label = voice::speaker_label_for(
        handle_, voice::SpeakerKey{speaker.part, speaker.label}, start_ms, end_ms, *clock_);
    // Two outcomes: the name is already known and returned at once, or the answer holds a wait to
    // be finished later.
    if (auto* name = std::get_if<std::string>(&label))
      return std::optional<std::string>(std::move(*name));
    // The line's own task runs the wait when it asks for the name; the
    // line's link goes with the wait once the line is done.
    auto wait = std::make_shared<voice::LabelWait>(std::get<voice::LabelWait>(std::move(label)));
    const Clock* clock = clock_;
    // Deferred means no thread is started: the wait runs inside the first get() or wait() on the
    // future, and blocks that caller. Sharing the future lets copies of it read the one result. A
    // timed wait would not start the work, only report it as deferred.
    return call::PendingSpeakerLabel{std::async(std::launch::deferred, [wait, clock] {
                                       return voice::wait_for_speaker_name(*wait, *clock);
                                     }).share()};
  }

  void write_voice_ring(std::uint64_t ms, std::span<const float> samples) override {
    voice::write_voice_ring(*handle_->session, ms, samples.data(), samples.size());
  }

  std::vector<std::pair<std::uint32_t, std::uint64_t>> snapshot_people() override {
    return voice::list_persons(*handle_->session);
  }

  // The destructor makes the same call again later, so a call that was stopped normally reaches
  // end_call twice with one handle.
  void stop() override { service_->end_call(*handle_); }

 private:
  std::shared_ptr<voice::VoiceService> service_;
  std::shared_ptr<voice::VoiceHandle> handle_;
  const Clock* clock_;
};

}  // namespace

std::shared_ptr<voice::VoiceService> make_program_voice_service() {
  voice::VoiceService::Config config;
  const std::string exe = running_executable_path();
  // A program at /opt/app/tv would look in /opt/app/resources. If the path cannot be read, the
  // config's own default is left as it is.
  if (!exe.empty()) config.resource_dir = std::filesystem::path(exe).parent_path() / "resources";
  config.user_voice_dir =
      voice::user_voice_model_dir(port::system_known_folders()->local_app_data());
  return std::make_shared<voice::VoiceService>(std::move(config));
}

ProgramCallVoices::ProgramCallVoices(std::shared_ptr<voice::VoiceService> service)
    : service_(required(std::move(service), "the voice service")) {}

std::optional<call::StartedVoice> ProgramCallVoices::start_call_voice(
    const call::CallApp& app, const call::CallVoiceRequest& request) {
  // Copied field by field because some names differ on the two sides: highest_speaker becomes
  // highest_shown, and recordings becomes recordings_dir.
  voice::CallVoiceStart start;
  start.mode = request.mode;
  start.voice_memory = request.voice_memory;
  start.rejoin = request.rejoin;
  start.session_id = request.session_id;
  start.recordings_dir = request.recordings;
  start.recording_folder = request.recording_folder;
  start.highest_shown = request.highest_speaker;
  start.highest_part = request.highest_part;
  auto voices = service_->begin_call(start);
  // No session from the service means the call is told it has no voice; the caller must handle the
  // empty result.
  if (!voices) return std::nullopt;
  call::StartedVoice started;
  // The clock pointer is dereferenced unchecked, so the call's app must have one. From here the
  // adapter's destructor ends the session if nobody stops it.
  started.voice = std::make_shared<VoiceOfCall>(service_, voices->handle, *app.clock);
  started.people = std::make_shared<BookChanges>(voices->events);
  // Comes from the session just begun, not from the request, whose value was only the starting
  // point.
  started.highest_part = voices->highest_part;
  return started;
}

VoicesSubsystem::VoicesSubsystem(std::shared_ptr<voice::VoiceService> service)
    : service_(required(std::move(service), "the voice service")) {}

// Plain forwarding: the service passed in is shared, so stopping it here affects the others that
// hold it.
void VoicesSubsystem::start() { service_->start(); }
void VoicesSubsystem::stop() { service_->stop(); }

}  // namespace tv::app
