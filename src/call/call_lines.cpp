#include "call/call_lines.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "call/call_text.h"
#include "call/echo_filter.h"
#include "runtime/text.h"

namespace tv::call {

namespace {

std::string kept_label(const std::map<std::string, std::string>& merged, const std::string& label) {
  auto it = merged.find(label);
  return it == merged.end() ? label : it->second;
}

// Every label that led to `from` leads to where `from` goes now.
void remember_merge(std::map<std::string, std::string>& merged, const std::string& from,
                    const std::string& to) {
  if (from == to) return;
  std::string kept = kept_label(merged, to);
  if (kept == from) {  // merged back into the label it went to
    merged.erase(to);
    kept = to;
  }
  for (auto& [gone, now] : merged)
    if (now == from) now = kept;
  merged[from] = kept;
}

}  // namespace

void emit_call_segment(CallSession& s, SpeakerSide side, std::optional<std::string> label,
                       std::string text, std::uint64_t t0_ms, std::uint64_t t1_ms) {
  const Clock& clock = *s.app.clock;
  if (side == SpeakerSide::You) {
    const SteadyTime now = clock.now();
    const std::string reference = s.recent_lines.with([&](std::deque<TranscriptLine>& lines) {
      std::string ref;
      for (const auto& l : lines) {
        if (l.side != SpeakerSide::Them || now - l.at > kEchoWindow) continue;
        if (!ref.empty()) ref += ' ';
        ref += l.text;
      }
      return ref;
    });
    if (is_echo_of(text, reference)) {
      s.app.write_log("[call] dropped an echo of the other side (" +
                      std::to_string(count_words(text)) + " words)");
      return;
    }
  }
  s.heard(side).fetch_add(1);
  s.recent_lines.with([&](std::deque<TranscriptLine>& lines) {
    // Named before a merge that has relabelled the lines since: the kept
    // label, as the pages were told.
    if (label) label = kept_label(s.merged_labels, *label);
    lines.push_back(TranscriptLine{text, label, side, clock.now()});
    while (lines.size() > kRecentLines) lines.pop_front();
  });
  s.app.emit_event(kInterviewSegmentEvent, tv::CallSegment{payload_side(side), label, text});
  json::Json line = json::Json::object();
  line["label"] = label ? json::Json(*label) : json::Json(nullptr);
  line["speaker"] = std::string(side_text(side));
  line["t0_ms"] = t0_ms;
  line["t1_ms"] = t1_ms;
  line["text"] = std::move(text);
  s.pending_lines.with([&](std::deque<json::Json>& q) { q.push_back(std::move(line)); });
  if (!s.line_sender_running.exchange(true)) {
    // The sender task keeps the session alive through its own reference.
    auto tasks = s.tasks;
    auto self = s.self.lock();
    if (tasks && self) {
      s.app.start_task([tasks, self] { tasks->run_line_sender(self); });
    } else {
      s.line_sender_running.store(false);
    }
  }
}

std::vector<TranscriptLine> snapshot_transcript(CallSession& s) {
  std::vector<TranscriptLine> out = s.recent_lines.with([](std::deque<TranscriptLine>& l) {
    return std::vector<TranscriptLine>(l.begin(), l.end());
  });
  for (SpeakerSide side : {SpeakerSide::Them, SpeakerSide::You}) {
    std::string text =
        s.partial(side).with([](std::string& p) { return std::string(text::trim_white_space(p)); });
    if (!text.empty())
      out.push_back(TranscriptLine{std::move(text), std::nullopt, side, s.app.clock->now()});
  }
  return out;
}

std::string collect_recent_lines(const std::vector<TranscriptLine>& lines,
                                 std::optional<SteadyTime> since) {
  auto has_them = [](const std::vector<const TranscriptLine*>& v) {
    return std::any_of(v.begin(), v.end(), [](auto* l) { return l->side == SpeakerSide::Them; });
  };
  std::vector<const TranscriptLine*> all, recent;
  for (const auto& l : lines) {
    all.push_back(&l);
    if (!since || l.at > *since) recent.push_back(&l);
  }
  const std::vector<const TranscriptLine*>& work =
      has_them(recent) ? recent : (has_them(all) ? all : recent);
  if (work.empty()) return {};
  const TranscriptLine* newest = work.back();
  std::size_t anchor = work.size() - 1;
  for (std::size_t i = work.size(); i-- > 0;) {
    if (work[i]->side == SpeakerSide::Them &&
        newest->at - work[i]->at <= std::chrono::seconds(30)) {
      anchor = i;
      break;
    }
  }
  const TranscriptLine* a = work[anchor];
  std::vector<const TranscriptLine*> speaker;
  for (std::size_t i = 0; i <= anchor; ++i)
    if (work[i]->side == a->side && work[i]->label == a->label) speaker.push_back(work[i]);
  std::vector<const TranscriptLine*> run{speaker.back()};
  for (std::size_t i = speaker.size() - 1; i > 0 && run.size() < 4; --i) {
    if (speaker[i]->at - speaker[i - 1]->at > std::chrono::seconds(4)) break;
    run.push_back(speaker[i - 1]);
  }
  std::string out;
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    if (!out.empty()) out += ' ';
    out += (*it)->text;
  }
  return out;
}

std::string last_chars(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  std::size_t i = text.size();
  while (i > 0 && count < n) {
    --i;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    ++count;
  }
  if (count < n) return std::string(text);
  return std::string(text.substr(i));
}

json::Json answer_line_objects(const std::vector<AnswerLine>& lines) {
  json::Json out = json::Json::array();
  for (const auto& l : lines) {
    json::Json o = json::Json::object();
    o["label"] = l.label ? json::Json(*l.label) : json::Json(nullptr);
    o["speaker"] = std::string(side_text(l.side));
    o["text"] = last_chars(l.text, 4000);
    out.push_back(std::move(o));
  }
  return out;
}

std::string answer_timeout_text(std::string_view mode) {
  if (is_meeting_mode(mode)) return "The answer took too long. Try again.";
  return "The answer took too long. Try Super+Enter again.";
}

namespace {

std::optional<std::uint64_t> to_track(std::optional<std::uint64_t> t,
                                      const std::vector<TrackRun>& runs) {
  if (!t || runs.empty()) return std::nullopt;
  const std::uint64_t pos = *t * 16;
  auto it = std::upper_bound(runs.begin(), runs.end(), pos,
                             [](std::uint64_t p, const TrackRun& r) { return p < r.stream_start; });
  if (it == runs.begin()) return std::nullopt;
  --it;
  return (pos - it->stream_start + it->track_start) / 16;
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> map_utterance_to_track(const Utterance& u,
                                                               const std::vector<TrackRun>& runs,
                                                               std::uint64_t elapsed) {
  std::uint64_t start = elapsed, end = elapsed;
  if (auto s = to_track(u.start_ms, runs)) start = std::min(*s, elapsed);
  if (auto e = to_track(u.end_ms, runs)) end = std::max(std::min(*e, elapsed), start);
  return {start, end};
}

std::string speaker_label(const UtteranceSpeaker& sp) {
  if (sp.part < 2) return "Speaker " + sp.label;
  return "Speaker " + sp.label + " (part " + std::to_string(sp.part) + ")";
}

SpeakerLabelAnswer call_speaker_name(const std::shared_ptr<CallVoice>& voice, const Utterance& u,
                                     std::uint64_t start_ms, std::uint64_t end_ms) {
  if (voice && voice->labels_speakers() && u.speaker)
    return voice->speaker_label_for(*u.speaker, start_ms, end_ms);
  if (u.speaker) return std::optional<std::string>(speaker_label(*u.speaker));
  return std::optional<std::string>();
}

void relabel_lines(CallSession& s, const std::string& old_label, const std::string& new_label) {
  s.recent_lines.with([&](std::deque<TranscriptLine>& lines) {
    remember_merge(s.merged_labels, old_label, new_label);
    for (auto& l : lines)
      if (l.label && *l.label == old_label) l.label = new_label;
  });
  s.pending_lines.with([&](std::deque<json::Json>& q) {
    for (auto& o : q) {
      auto it = o.find("label");
      if (it != o.end() && it->is_string() && it->get_ref<const std::string&>() == old_label)
        *it = new_label;
    }
  });
}

std::vector<tv::PersonLabel> person_labels(
    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& persons) {
  std::vector<tv::PersonLabel> out;
  for (const auto& [n, first] : persons) out.push_back({"Speaker " + std::to_string(n), first});
  return out;
}

}  // namespace tv::call
