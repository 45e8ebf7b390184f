// What the dictation keys, the shortcut, the floating button and the
// ten-minute limit turn into: presses, with their log names.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/clock.h"

namespace tv::dictation {

enum class PressKindTag { Toggle, PushToTalkStart, PushToTalkStop, MaxLengthStop };

struct PressKind {
  PressKindTag tag = PressKindTag::Toggle;
  std::uint64_t recording = 0;  // MaxLengthStop only
  static PressKind toggle() { return {PressKindTag::Toggle, 0}; }
  static PressKind start() { return {PressKindTag::PushToTalkStart, 0}; }
  static PressKind stop() { return {PressKindTag::PushToTalkStop, 0}; }
  static PressKind max_length_stop(std::uint64_t n) { return {PressKindTag::MaxLengthStop, n}; }
  bool operator==(const PressKind&) const = default;
};

enum class PressSource { FnKey, Hotkey, FloatIcon, MaxLength };

// "Toggle", "PushToTalkStart", "PushToTalkStop", "MaxLengthStop(12)".
std::string press_kind_name(const PressKind& kind);
// "FnKey", "Hotkey", "FloatIcon", "MaxLength".
const char* press_source_name(PressSource source);

struct PressEvent {
  PressKind kind;
  std::uint64_t number = 0;
  SteadyTime enqueued_at{};
};

// The flags of dictation that other parts of the program read: the shell
// (mode switch), the page commands, the update installer.
struct DictationFlags {
  std::atomic<bool> recording_active{false};
  std::atomic<bool> transcribing_active{false};
  std::atomic<std::uint64_t> current_recording_number{0};
  std::atomic<bool> interview_toggle_pending{false};
};

}  // namespace tv::dictation
