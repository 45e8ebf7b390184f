/*
 * Turns one answer request into a streamed reply on the pages. request_answer gives live
 * transcription a bounded chance to catch up, reads the heard counters, claims the call's flag,
 * records itself as the latest request, posts the transcript and forwards the reply's events from
 * callbacks that run during the HTTP send. The flag is claimed after the waits, so two requests
 * can wait side by side and the one that reaches the claim second is dropped. Once a start event
 * has gone out, a failure is both emitted as an error event and returned with the same text. The
 * command and the shortcut task both end in that method.
 */
#include "assistant/suggested_answers.h"

#include <atomic>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/call_ending.h"
#include "call/call_events.h"
#include "call/call_lines.h"
#include "call/call_stop_link.h"
#include "call/server_contact.h"
#include "net/http_client.h"
#include "net/sse_events.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace tv::assistant {

namespace {

using call::CallSession;
using call::SpeakerSide;
using std::chrono::milliseconds;

// Entering the speaker wait takes a sound at most 400 ms old, staying in it one at most 600 ms
// old. A sound 500 ms old therefore starts no wait but keeps a running one going, so a short pause
// between words doesn't end it.
constexpr std::uint64_t kSpeakerWaitStartMs = 400;
constexpr std::uint64_t kSpeakerWaitGoesOnMs = 600;
constexpr auto kSpeakerWaitLongest = milliseconds(2500);
constexpr auto kWaitStep = milliseconds(50);
constexpr std::uint64_t kRecentSoundMs = 2500;
// Words already pending need only a finalize, while bare sound has yet to yield any words, hence
// the longer limit for sound.
constexpr auto kNewestWordsPending = milliseconds(900);
constexpr auto kNewestWordsSound = milliseconds(3000);
// Counts transcript entries from the newest back. kCharsSent cuts the question and the target, not
// the entries.
constexpr std::size_t kLinesSent = 12;
constexpr std::size_t kCharsSent = 4000;

constexpr const char* kNoCall = "Start an interview first";
constexpr const char* kNothingHeard =
    "Nothing heard yet. Talvoruna listens to your computer's sound (the call) and your mic — play "
    "the "
    "call or speak, then press Super+Enter. Or type the question.";
constexpr const char* kStillConnecting =
    "Still connecting to live transcription — this can take a few seconds on a slow connection. "
    "Try Super+Enter again in a moment, or type the question.";
constexpr const char* kHeardNoWords =
    "I heard them but didn't catch the question yet — press Super+Enter again in a moment, or type "
    "it.";
constexpr const char* kCouldNotReach =
    "Couldn't reach Talvoruna — check your connection and try again. The call is still being "
    "recorded on this computer.";
constexpr const char* kSignedOut =
    "You're signed out, so the call is ending. The recording is kept on this computer.";
constexpr const char* kSessionGone =
    "This call is no longer on Talvoruna's side, so it's ending. The recording is kept on this "
    "computer.";
constexpr const char* kAnswerFailed = "the answer failed";

std::string ms_text(SteadyTime::duration d) {
  return std::to_string(std::chrono::duration_cast<milliseconds>(d).count());
}

// Partial text made of white space alone counts as no words, so it neither starts a wait nor holds
// one open.
bool has_pending_words(CallSession& s, SpeakerSide side) {
  return s.partial(side).with(
      [](const std::string& p) { return !text::trim_white_space(p).empty(); });
}

// Clears the call's flag however the request ends.
class InProgress {
 public:
  // Build it only after the flag was won, as it clears the flag without asking who set it.
  // release() forgets the pointer, so the destructor does nothing after an early release; by then
  // another request may hold the flag, and clearing it again would let a third one in.
  explicit InProgress(std::atomic<bool>& flag) : flag_(&flag) {}
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;
  ~InProgress() { release(); }
  void release() {
    if (flag_) flag_->store(false);
    flag_ = nullptr;
  }

 private:
  std::atomic<bool>* flag_;
};

// None for a body that isn't a JSON object or whose detail is missing or not a string. An empty
// detail is still a detail: {"detail":""} gives "", which then becomes the failure text.
std::optional<std::string> detail_of(const std::string& body) {
  auto parsed = json::parse_bounded(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto it = parsed->find("detail");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

SuggestedAnswers::SuggestedAnswers(AnswerParts parts) : parts_(std::move(parts)) {
  // request_answer calls the look-up and dereferences the sound times with no null test of its
  // own, so both must be present from here on.
  required(parts_.current_call, "the running call's look-up");
  required(parts_.sounds, "the call's sound times");
}

// The order of the steps matters. The counters are read after the waits, so a line finalized
// meanwhile counts as heard, and the flag is claimed before last_answer_request is written, so a
// dropped request doesn't move the time that later requests compare with.
Status SuggestedAnswers::request_answer(AnswerRequest request) const {
  const call::CallApp& app = parts_.app;
  const Clock& clock = *app.clock;
  const std::string source = request.source.value_or("?");
  auto log = [&](const std::string& line) { app.write_log(line); };

  // 1. The call.
  const std::shared_ptr<CallSession> session = parts_.current_call();
  if (!session) {
    // With no call there is no start event either: the caller alone learns of this error.
    log("[interview] answer requested (" + outside_text(source) + ") but no session is running");
    return err(kNoCall);
  }
  // The shared pointer above keeps the session alive to the end of the request, even if the call
  // ends and is replaced meanwhile.
  CallSession& s = *session;
  call::CallSoundTimes& sounds = *parts_.sounds;
  // A side's last sound at most `ms` old (never a sound when none came; a
  // wall clock before 1970 makes every sound new).
  auto sound_within = [&](SpeakerSide side, std::uint64_t ms) {
    const std::uint64_t at = sounds.of(side).load();
    if (at == 0) return false;
    const std::uint64_t now = call::now_unix_ms(clock);
    // A sound stamped later than `now` counts as 0 ms old; the plain unsigned difference would
    // wrap to a huge age.
    return (now > at ? now - at : 0) <= ms;
  };
  auto pending_any = [&] {
    return has_pending_words(s, SpeakerSide::Them) || has_pending_words(s, SpeakerSide::You);
  };
  // Widened before adding, so that the sum of the two 32-bit counters can't overflow.
  auto heard_sum = [&] { return std::uint64_t{s.heard_them.load()} + s.heard_you.load(); };
  const bool typed = request.question.has_value();

  if (!typed) {
    // 2. Let the other side finish speaking.
    if (sound_within(SpeakerSide::Them, kSpeakerWaitStartMs)) {
      // The cap runs on the steady clock while sound ages use wall time, so a change of the wall
      // clock can't stretch this wait beyond its 2500 ms cap.
      const SteadyTime start = clock.now();
      while (clock.now() - start < kSpeakerWaitLongest &&
             sound_within(SpeakerSide::Them, kSpeakerWaitGoesOnMs))
        clock.sleep_for(kWaitStep, {});
      log("[interview] waited " + ms_text(clock.now() - start) +
          "ms for the interviewer to finish speaking");
    }
    // 3-4. Let their newest words be transcribed.
    const bool pending = pending_any();
    // Sound from either side counts here, unlike in the speaker wait, which follows the other side
    // alone.
    const bool sound = sound_within(SpeakerSide::Them, kRecentSoundMs) ||
                       sound_within(SpeakerSide::You, kRecentSoundMs);
    if (pending || sound) {
      // Read before the finalize is raised. A line that arrived between the two would otherwise be
      // part of the baseline, and the loop would run to its limit waiting for another.
      const std::uint64_t baseline = heard_sum();
      s.finalize_signal.raise();
      const SteadyTime start = clock.now();
      // Chosen once: words that begin during a sound-only wait keep the 3000 ms limit and don't
      // switch it to 900 ms.
      const SteadyTime limit = start + (pending ? kNewestWordsPending : kNewestWordsSound);
      // Pending words can last over many 50 ms steps, and without this each step would raise
      // another finalize.
      bool raised_again = false;
      while (clock.now() < limit) {
        clock.sleep_for(kWaitStep, {});
        // Words that began only now get their own finalize.
        if (!pending && !raised_again && pending_any()) {
          s.finalize_signal.raise();
          raised_again = true;
        }
        // Takes a new line from either side and nothing left pending from the other side. The
        // user's own unfinished words don't hold the answer back.
        if (heard_sum() > baseline && !has_pending_words(s, SpeakerSide::Them)) break;
      }
      log("[interview] waited " + ms_text(clock.now() - start) + "ms for the newest words (" +
          (pending ? "in progress" : "sound, no words yet") + ")");
    }
  }

  // 5. What was heard so far.
  const std::uint32_t them = s.heard_them.load();
  const std::uint32_t you = s.heard_you.load();
  // One channel still missing is enough to count as connecting, which selects the hint given when
  // nothing was heard.
  const bool connected = s.connected_them.load() && s.connected_you.load();
  log("[interview] answer requested (" + outside_text(source) + (typed ? ", typed question" : "") +
      "), heard so far: them " + std::to_string(them) + " / you " + std::to_string(you) +
      " sentences" + (connected ? "" : ", transcription still connecting"));

  // Refuses without contacting the service. The start event with an empty question goes first, so
  // the pages see start and then error as for any other failure.
  auto fail_before_start = [&](const std::string& depth, const std::string& text) -> Status {
    app.emit_event(call::kInterviewAnswerStartEvent, tv::AnswerStart{"", depth});
    app.emit_event(call::kInterviewAnswerErrorEvent, text);
    return err(text);
  };

  // 6. Nothing heard at all.
  if (!typed && them == 0 && you == 0 && !pending_any())
    return fail_before_start(request.depth.value_or("short"),
                             connected ? kNothingHeard : kStillConnecting);

  // 7. One at a time.
  if (s.answer_in_progress.exchange(true)) {
    // The exchange tests and sets in one step, so of two requests arriving together one alone sees
    // false. The flag belongs to the other request here, which is why no InProgress exists yet.
    log("[interview] answer requested while one is still in progress — ignored");
    return {};
  }
  // From here on every return clears the flag. The session is declared earlier and so is destroyed
  // later than this guard.
  InProgress in_progress(s.answer_in_progress);

  // 8-9. The depth; this request becomes the latest.
  const std::string depth = request.depth.value_or("short");
  // Swaps in this request's time and hands back the one before. Both clocks are kept because
  // transcript lines carry steady time and sounds carry wall milliseconds. A request that fails
  // later still counts as the latest.
  const auto previous = s.last_answer_request.with([&](auto& last) {
    auto before = last;
    last = std::make_pair(clock.now(), call::now_unix_ms(clock));
    return before;
  });

  // 10-11. Sound from them since the last answer, but no words.
  const std::vector<call::TranscriptLine> snapshot = call::snapshot_transcript(s);
  // The first request of a call has nothing to compare with, and a typed or non-short request goes
  // ahead regardless.
  if (!typed && depth == "short" && previous) {
    const bool them_line_since =
        std::any_of(snapshot.begin(), snapshot.end(), [&](const call::TranscriptLine& l) {
          return l.side == SpeakerSide::Them && l.at > previous->first;
        });
    // Each comparison stays on its own clock. With the last request at 10 s, a sound from them at
    // 12 s and no line of theirs after 10 s, the user gets the hint and nothing is posted.
    if (!them_line_since && sounds.them.load() > previous->second) {
      log("[interview] heard the interviewer since the last answer but no words came through");
      return fail_before_start(depth, kHeardNoWords);
    }
  }

  // 12-13. What the answer is for, announced.
  const std::string target =
      typed ? *request.question
            : call::collect_recent_lines(
                  snapshot, previous ? std::optional<SteadyTime>(previous->first) : std::nullopt);
  // Left empty for a typed question, so the body carries "question" and no "target".
  const std::string target_text = typed ? std::string() : target;
  // The pages get the text uncut; only the posted copy is limited to its last 4000 characters.
  app.emit_event(call::kInterviewAnswerStartEvent, tv::AnswerStart{target, depth});
  // The closing log lines measure from t1; the first-words time and the transfer's own log lines
  // measure from t0.
  const SteadyTime t1 = clock.now();

  // 14. The request, with a fresh snapshot.
  const SteadyTime t0 = clock.now();
  std::vector<call::AnswerLine> recent;
  {
    // Taken anew, so a line that came in since the first snapshot can still go out as context,
    // although the target was chosen without it.
    const auto lines = call::snapshot_transcript(s);
    // With 13 lines it starts at index 1; with 12 or fewer at 0, where a plain subtraction would
    // wrap below zero.
    const std::size_t from = lines.size() > kLinesSent ? lines.size() - kLinesSent : 0;
    for (std::size_t i = from; i < lines.size(); ++i)
      recent.push_back(call::AnswerLine{lines[i].side, lines[i].label, lines[i].text});
  }
  json::Json body = json::Json::object();  // keys in alphabetical order
  body["depth"] = depth;
  if (typed) body["question"] = call::last_chars(*request.question, kCharsSent);
  body["recent"] = call::answer_line_objects(recent);
  if (!target_text.empty()) body["target"] = call::last_chars(target_text, kCharsSent);

  http::Request req;
  req.method = "POST";
  req.url = call::call_session_url(s.api_base, s.id, "/answer");
  req.headers.push_back(http::bearer_header(s.token.view()));
  req.headers.push_back({"Accept", "text/event-stream"});
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json::dump_compact(body);
  req.stream_limits = http::Request::StreamLimits{
      parts_.limits.first_bytes, parts_.limits.between_chunks, parts_.limits.refusal_body};

  // 17. The stream, handled chunk by chunk as it arrives.
  std::optional<std::uint64_t> first_words_ms;
  // The callbacks below fill these variables by reference during send(), and the code after it
  // reads them.
  std::string server_note;
  std::optional<std::string> error_event;
  net::SseFault block_fault = net::SseFault::None;
  req.body_sink = net::sse_body_sink(
      [&](const net::SseEvent& ev, const net::SseData& data) {
        if (ev.event == "delta") {
          auto piece = data.string_field("text");
          // A delta without a text string is skipped and the stream goes on. An empty text is
          // still forwarded and counts as the first words.
          if (!piece) return true;
          if (!first_words_ms)
            first_words_ms = std::chrono::duration_cast<milliseconds>(clock.now() - t0).count();
          app.emit_event(call::kInterviewAnswerDeltaEvent, *piece);
        } else if (ev.event == "done") {
          server_note = "server first token " + data.field_json("first_token_ms") + "ms, " +
                        data.string_field("provider").value_or("?") + " " +
                        data.string_field("model").value_or("?");
          // The pages get the data with sorted keys, or null when it doesn't parse. "done" doesn't
          // end the transfer: if the body then stays open, the request still fails as stalled.
          auto sorted = json::parse_bounded(data.sorted_json());
          app.emit_event(call::kInterviewAnswerDoneEvent,
                         bridge::JsonValue{sorted ? *sorted : json::Json(nullptr)});
        } else if (ev.event == "error") {
          error_event = data.string_field("message").value_or(kAnswerFailed);
          return false;  // the blocks still buffered are dropped
        }
        return true;
      },
      [&](net::SseFault fault) { block_fault = fault; });

  auto timed_out = [&](const char* reason) {
    log("[interview] answer timed out (" + std::string(reason) + ") after " +
        ms_text(clock.now() - t0) + "ms");
    return call::answer_timeout_text(s.mode);
  };

  // The call's end wakes the transfer: an answer stream that never ends
  // must not go on writing to an island whose call is over.
  const http::Reply reply = [&] {
    // The link lives just as long as this lambda, so it covers the transfer and is gone before the
    // reply is examined.
    call::CallStopLink call_ended(*s.capture_stop);
    req.stop = call_ended.token();
    return s.http->send(req);
  }();
  // Tested before every failure, so a transfer stopped by the call's end returns success, with
  // neither a done nor an error event.
  if (reply.cancelled) {
    in_progress.release();
    log("[interview] answer ended with the call after " + ms_text(clock.now() - t0) + "ms");
    return {};
  }
  std::optional<std::string> failure;
  if (!reply.has_status()) {
    // 15. No response head.
    if (reply.deadline == http::Reply::Deadline::Head) {
      failure = timed_out("no reply");
    } else {
      log("[interview] answer request failed after " + ms_text(clock.now() - t0) +
          "ms: " + std::string(call::describe_http_error(reply)));
      failure = kCouldNotReach;
    }
  } else if (!reply.success()) {
    // 16. A refusal; a body not read whole counts as empty.
    log("[interview] answer failed: HTTP " + std::to_string(reply.status));
    const std::string refusal =
        reply.outcome == http::Outcome::Complete ? reply.body : std::string();
    // Both known reasons end the call before the error event goes out, so the pages hear that the
    // call is stopping first. Any other status leaves the call running.
    const auto reason = call::end_reason_for_status(reply.status);
    if (reason == call::EndReason::SignedOut) {
      call::end_call(s, *reason);
      failure = kSignedOut;
    } else if (reason == call::EndReason::SessionGone) {
      call::end_call(s, *reason);
      failure = kSessionGone;
    } else {
      failure = detail_of(refusal).value_or("server answered " + std::to_string(reply.status));
    }
  } else if (error_event) {
    // Ranks above the deadlines and the broken body: the callback stopped the stream itself, so
    // how the transfer ended no longer matters.
    failure = *error_event;
  } else if (reply.deadline == http::Reply::Deadline::FirstChunk) {
    failure = timed_out("no first bytes");
  } else if (reply.deadline == http::Reply::Deadline::NextChunk) {
    failure = timed_out("stalled mid-answer");
  } else if (reply.outcome == http::Outcome::BadBody) {
    // A fault noted by the event parser gets its own text; otherwise the HTTP client's error is
    // used.
    const bool block_failed = block_fault != net::SseFault::None;
    const std::string description =
        block_fault == net::SseFault::TooLarge
            ? "an event of the answer stream is larger than " +
                  std::to_string(net::kMaxSseBlockBytes) + " bytes"
        : block_fault == net::SseFault::TooSlow
            ? "an event of the answer stream stayed unfinished for more than " +
                  std::to_string(net::kMaxSseBlockAge.count()) + " s"
            : reply.error;
    log("[interview] answer stream broke after " + ms_text(clock.now() - t0) +
        "ms: " + std::string(block_failed ? "body" : call::describe_http_error(reply)));
    failure = description;
  }

  // 18. The end.
  in_progress.release();
  // The flag is already clear, so a page that reacts to the error event with a new request isn't
  // dropped. A body that simply ends without "done" counts as success too.
  if (!failure) {
    log("[interview] answer (" + outside_text(depth) + "): first words after " +
        (first_words_ms ? std::to_string(*first_words_ms) : std::string("—")) + "ms, done in " +
        ms_text(clock.now() - t1) + "ms (" + outside_text(server_note) + ")");
    return {};
  }
  log("[interview] answer failed after " + ms_text(clock.now() - t1) +
      "ms: " + outside_text(*failure));
  app.emit_event(call::kInterviewAnswerErrorEvent, *failure);
  return err(*failure);
}

void SuggestedAnswers::run_shortcut_answer(const std::string& depth) const {
  // The task keeps its own copy of the parts: it may outlive whoever
  // started it.
  parts_.app.start_task([parts = parts_, depth] {
    (void)SuggestedAnswers(parts).request_answer(AnswerRequest{depth, std::nullopt, "shortcut"});
  });
}

namespace {

// A value of the wrong type, such as a depth of 5, is refused before the handler runs.
struct InterviewAnswerArgs {
  bridge::AppArg app;
  std::optional<std::string> depth;
  std::optional<std::string> question;
  std::optional<std::string> source;
  TV_COMMAND_ARGS(InterviewAnswerArgs, TV_ARG(app, "app"), TV_ARG(depth, "depth"),
                  TV_ARG(question, "question"), TV_ARG(source, "source"));
};

}  // namespace

AssistantSubsystem::AssistantSubsystem(std::shared_ptr<const SuggestedAnswers> answers)
    : answers_(required(std::move(answers), "the suggested answers")) {}

void AssistantSubsystem::register_commands(bridge::CommandSink& sink) {
  // Runs as a task because request_answer blocks until the answer ends. The handler holds its own
  // shared pointer, so it works even after this subsystem is gone.
  sink.add<InterviewAnswerArgs>(
      "interview_answer", bridge::Runs::Task,
      [answers = answers_](const InterviewAnswerArgs& a, bridge::CallContext&) -> Status {
        return answers->request_answer(AnswerRequest{a.depth, a.question, a.source});
      });
}

}  // namespace tv::assistant
