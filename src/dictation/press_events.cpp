/*
 * Turns press kinds and sources into the fixed words used in log lines, through one switch for
 * each enum.
 */
#include "dictation/press_events.h"

namespace tv::dictation {

std::string press_kind_name(const PressKind& kind) {
  switch (kind.tag) {
    case PressKindTag::Toggle:
      return "Toggle";
    case PressKindTag::PushToTalkStart:
      return "PushToTalkStart";
    case PressKindTag::PushToTalkStop:
      return "PushToTalkStop";
    case PressKindTag::MaxLengthStop:
      // Only this kind carries a recording number, so recording 12 gives "MaxLengthStop(12)".
      return "MaxLengthStop(" + std::to_string(kind.recording) + ")";
  }
  // Reached only when the tag holds a value outside the enum.
  return "Toggle";
}

const char* press_source_name(PressSource source) {
  switch (source) {
    case PressSource::FnKey:
      return "FnKey";
    case PressSource::Hotkey:
      return "Hotkey";
    case PressSource::FloatIcon:
      return "FloatIcon";
    case PressSource::MaxLength:
      return "MaxLength";
  }
  return "FnKey";
}

}  // namespace tv::dictation
