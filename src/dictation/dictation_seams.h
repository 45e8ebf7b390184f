// The neighbours of dictation that other parts of the program will supply:
// the held dictation, the live transcription with its preview strip, the
// shell's window openers, and the update and telemetry side. Each is a small
// interface; the stand-ins below do nothing (or the least the road needs)
// until the owning subsystem gives its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/event_payloads.h"
#include "dictation/dictation_events.h"
#include "runtime/clock.h"

namespace tv::dictation {

// A recording the delivery task could not send that waits for another try.
struct HeldRecording {
  std::filesystem::path path;
  std::string language;
  std::uint64_t rec_number = 0;
  double duration_secs = 0;
};

class HeldDictation {
 public:
  virtual ~HeldDictation() = default;
  // True when the press went to the held dictation (it is sent or delivered).
  virtual bool handle_press_for_held(std::uint64_t press) = 0;
  virtual void hold_recording(HeldRecording recording, GateReason reason) = 0;
  // The user sentence of a reason.
  virtual std::string held_reason_text(GateReason reason) const = 0;
};

// Until the held dictation exists: nothing is held; the recording stays in
// the pending folder, where the delivery queue sends it.
class NoHeldDictation final : public HeldDictation {
 public:
  bool handle_press_for_held(std::uint64_t) override { return false; }
  void hold_recording(HeldRecording, GateReason) override {}
  std::string held_reason_text(GateReason reason) const override;
};

// The result of a live transcription, waited for once.
struct LiveText {
  std::string text;
};
struct LiveError {
  std::string text;
};
struct LiveEnded {};  // the session ended without a word
struct LiveTimedOut {};
using LiveOutcome = std::variant<LiveText, LiveError, LiveEnded, LiveTimedOut>;

class LiveResult {
 public:
  virtual ~LiveResult() = default;
  virtual LiveOutcome wait_until(SteadyTime deadline) = 0;
};

class LiveTranscription {
 public:
  virtual ~LiveTranscription() = default;
  // Opens a session for the recording; nothing when none could be opened.
  virtual std::unique_ptr<LiveResult> open(std::uint64_t rec_number, const std::string& api_url,
                                           const std::string& token, const std::string& language,
                                           const std::vector<std::string>& custom_words) = 0;
  virtual void close_audio_feed() = 0;
};

// Until live transcription exists every dictation takes the upload.
class NoLiveTranscription final : public LiveTranscription {
 public:
  std::unique_ptr<LiveResult> open(std::uint64_t, const std::string&, const std::string&,
                                   const std::string&, const std::vector<std::string>&) override {
    return nullptr;
  }
  void close_audio_feed() override {}
};

// The live dictation strip.
class PreviewStrip {
 public:
  virtual ~PreviewStrip() = default;
  virtual void show_listening() = 0;
  virtual void update_text(const std::string& final_text, const std::string& partial,
                           const std::string& state) = 0;
  virtual void show_error(const std::string& message) = 0;
  virtual void finish(std::uint32_t delay_ms) = 0;
};

class NoPreviewStrip final : public PreviewStrip {
 public:
  void show_listening() override {}
  void update_text(const std::string&, const std::string&, const std::string&) override {}
  void show_error(const std::string&) override {}
  void finish(std::uint32_t) override {}
};

// The shell's openers and mode switch that dictation calls.
class DictationShell {
 public:
  virtual ~DictationShell() = default;
  virtual void show_welcome_window() = 0;
  virtual void open_dashboard() = 0;
  virtual void show_island() = 0;
  virtual void switch_mode_by_shortcut() = 0;
};

class NoDictationShell final : public DictationShell {
 public:
  void show_welcome_window() override {}
  void open_dashboard() override {}
  void show_island() override {}
  void switch_mode_by_shortcut() override {}
};

// The update gate and the telemetry events.
class UpdateAndTelemetry {
 public:
  virtual ~UpdateAndTelemetry() = default;
  virtual bool update_required() const = 0;
  virtual void send_error_event(const std::string& text, std::optional<double> duration_secs) = 0;
  virtual void send_success_event(double duration_secs, std::uint64_t audio_bytes,
                                  std::uint64_t response_ms, const std::string& language,
                                  const std::string& engine) = 0;
};

class NoUpdateAndTelemetry final : public UpdateAndTelemetry {
 public:
  NoUpdateAndTelemetry() = default;
  // The update gate reads the program's update-required flag through this.
  explicit NoUpdateAndTelemetry(std::function<bool()> update_required)
      : update_required_(std::move(update_required)) {}
  bool update_required() const override { return update_required_ && update_required_(); }
  void send_error_event(const std::string&, std::optional<double>) override {}
  void send_success_event(double, std::uint64_t, std::uint64_t, const std::string&,
                          const std::string&) override {}

 private:
  std::function<bool()> update_required_;
};

}  // namespace tv::dictation
