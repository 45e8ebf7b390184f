// The events a call sends to the pages.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/page_events.h"
#include "config/event_payloads.h"

namespace tv {

// One transcript line of a call; `label` null when absent.
struct CallSegment {
  SpeakerSide speaker = SpeakerSide::You;
  std::optional<std::string> label;
  std::string text;
  TV_PAGE_RECORD(CallSegment, TV_KEY(speaker, "speaker"), TV_KEY(label, "label"),
                 TV_KEY(text, "text"));
};

struct PersonLabel {
  std::string label;
  std::uint64_t first_ms = 0;
  TV_PAGE_RECORD(PersonLabel, TV_KEY(label, "label"), TV_KEY(first_ms, "first_ms"));
};

struct PersonMerge {
  std::string from;
  std::string to;
  TV_PAGE_RECORD(PersonMerge, TV_KEY(from, "from"), TV_KEY(to, "to"));
};

// The persons of a call; `merged` is written as [] when empty.
struct PeopleUpdate {
  std::vector<PersonLabel> people;
  std::vector<PersonMerge> merged;
  TV_PAGE_RECORD(PeopleUpdate, TV_KEY(people, "people"), TV_KEY(merged, "merged"));
};

// The page forms (as bridge::to_page_json writes them).
json::Json to_json(const CallSegment& value);
json::Json to_json(const PersonLabel& value);
json::Json to_json(const PersonMerge& value);
json::Json to_json(const PeopleUpdate& value);

}  // namespace tv

namespace tv::call {

// A call of this account runs elsewhere; the bar offers to join it.
struct CallOffer {
  std::string session;
  std::string mode;
  TV_PAGE_RECORD(CallOffer, TV_KEY(session, "session"), TV_KEY(mode, "mode"));
};

// Whether the service is reached during the call.
struct ServerConnection {
  bool ok = true;
  TV_PAGE_RECORD(ServerConnection, TV_KEY(ok, "ok"));
};

// The speakers' names the service knows, by label, and whether the meeting's
// captions name them.
struct SpeakerNames {
  std::map<std::string, std::string> names;
  bool meet = false;
  TV_PAGE_RECORD(SpeakerNames, TV_KEY(names, "names"), TV_KEY(meet, "meet"));
};

inline constexpr bridge::Event<CallOffer> kCallOfferEvent{"call-offer"};
// The call's agent mode changed (also when the pages or a link change it).
inline constexpr bridge::Event<std::string> kAgentModeChangedEvent{"agent-mode-changed"};
// The id of the call that started.
inline constexpr bridge::Event<std::string> kInterviewStartedEvent{"interview-started"};
inline constexpr bridge::Event<LiveCallInfo> kInterviewRejoinedEvent{"interview-rejoined"};
// Why the call is ending, as the bar shows it.
inline constexpr bridge::Event<std::string> kInterviewStoppingEvent{"interview-stopping"};
inline constexpr bridge::Event<CallStopped> kInterviewStoppedEvent{"interview-stopped"};
// The id of a call recording that is ready.
inline constexpr bridge::Event<std::string> kRecordingReadyEvent{"recording-ready"};
inline constexpr bridge::Event<ServerConnection> kInterviewConnectionEvent{"interview-connection"};
inline constexpr bridge::Event<SpeakerNames> kInterviewSpeakersEvent{"interview-speakers"};
// A sentence about the call's capture or transcription, for the user.
inline constexpr bridge::Event<std::string> kInterviewErrorEvent{"interview-error"};
// The capture's state: "waiting-for-permission", "listening".
inline constexpr bridge::Event<std::string> kInterviewStatusEvent{"interview-status"};
inline constexpr bridge::Event<AudioLevel> kInterviewLevelEvent{"interview-level"};
inline constexpr bridge::Event<CallSegment> kInterviewSegmentEvent{"interview-segment"};
inline constexpr bridge::Event<CallSegment> kInterviewPartialEvent{"interview-partial"};
inline constexpr bridge::Event<ChannelState> kInterviewTranscriptionEvent{
    "interview-transcription"};
inline constexpr bridge::Event<PeopleUpdate> kInterviewPeopleEvent{"interview-people"};
// A suggested answer: its start, its text as it streams, its end or failure.
inline constexpr bridge::Event<AnswerStart> kInterviewAnswerStartEvent{"interview-answer-start"};
inline constexpr bridge::Event<std::string> kInterviewAnswerDeltaEvent{"interview-answer-delta"};
// The data of the reply's "done" event, its keys in alphabetical order (null
// when it was not JSON).
inline constexpr bridge::Event<bridge::JsonValue> kInterviewAnswerDoneEvent{
    "interview-answer-done"};
inline constexpr bridge::Event<std::string> kInterviewAnswerErrorEvent{"interview-answer-error"};
// A context document was chosen in the file dialog, before it is checked:
// the document kind the page asked for and the file's name (empty when the
// path has none).
struct ContextFilePicked {
  std::string kind;
  std::string filename;
  TV_PAGE_RECORD(ContextFilePicked, TV_KEY(kind, "kind"), TV_KEY(filename, "filename"));
};
inline constexpr bridge::Event<ContextFilePicked> kContextFilePickedEvent{"context-file-picked"};

}  // namespace tv::call
