#include "audio/mic_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "audio/audio_events.h"
#include "audio/audio_folders.h"
#include "audio/downmix.h"
#include "port/page_bridge.h"
#include "runtime/assign_or_return.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"
#include "runtime/threads.h"

namespace tv {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::string fmt(const char* pattern, auto... args) {
  char buf[512];
  std::snprintf(buf, sizeof buf, pattern, args...);
  return buf;
}

std::uint64_t whole_ms(nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

// Releases a session; its journal is finished (written, flushed, synced).
void release_session(std::optional<RecordingSession>& slot) { slot.reset(); }

// Converts one device buffer to f32 as the per-format callbacks do.
void to_f32(const port::InputBuffer& buf, std::vector<float>& out) {
  out.resize(buf.samples);
  switch (buf.format) {
    case port::SampleFormat::F32: {
      auto p = static_cast<const float*>(buf.data);
      std::copy(p, p + buf.samples, out.begin());
      break;
    }
    case port::SampleFormat::I16: {
      auto p = static_cast<const std::int16_t*>(buf.data);
      for (std::size_t i = 0; i < buf.samples; ++i) out[i] = static_cast<float>(p[i]) / 32767.0f;
      break;
    }
    case port::SampleFormat::U16: {
      auto p = static_cast<const std::uint16_t*>(buf.data);
      for (std::size_t i = 0; i < buf.samples; ++i)
        out[i] = static_cast<float>(p[i]) / 65535.0f * 2.0f - 1.0f;
      break;
    }
    default:
      out.clear();
  }
}

bool supported(port::SampleFormat f) {
  return f == port::SampleFormat::F32 || f == port::SampleFormat::I16 ||
         f == port::SampleFormat::U16;
}

// Encodes the first 320 samples of `samples`; nothing when encoding fails.
std::optional<OpusPacket> encode_frame(OpusFrameEncoder& enc, const float* samples) {
  std::array<std::int16_t, kFrameSamples> pcm;
  for (std::size_t i = 0; i < kFrameSamples; ++i) pcm[i] = to_pcm16(samples[i]);
  auto p = enc.encode(pcm);
  if (!p) return std::nullopt;
  return std::move(*p);
}

// Room in the ring for 2 s of the device's samples: the capture thread has
// that long to catch up before buffers are dropped.
std::size_t ring_samples(const port::InputConfig& config, std::uint16_t channels) {
  return std::max<std::size_t>(std::size_t{config.sample_rate} * channels * 2, 8192);
}
constexpr std::size_t kRingBuffers = 4096;

// The capture thread is woken once per 40 ms of audio (two encoder frames),
// however short the device's buffers: each wake-up costs more than the work
// of a 10 ms buffer, and 40 ms keeps the level meter and the live feed well
// within what the pages notice.
std::size_t frame_samples(const port::InputConfig& config, std::uint16_t channels) {
  return std::size_t{config.sample_rate} * channels / 25;
}

// Ends the capture thread in `slot` after it has run every buffer still in
// its ring through the pipeline.
void finish_pipeline(Guarded<std::shared_ptr<CaptureThread>>& slot) {
  std::shared_ptr<CaptureThread> pipeline;
  {
    std::lock_guard lock(slot.mu);
    pipeline = std::move(slot.value);
  }
  if (!pipeline) return;
  pipeline->finish();
  if (auto dropped = pipeline->dropped_buffers())
    append_log_line(fmt("[audio] capture fell behind: %llu buffers dropped",
                        static_cast<unsigned long long>(dropped)));
}

}  // namespace

AudioState new_audio_state() {
  AudioState s;
  s.session = std::make_shared<Guarded<std::optional<RecordingSession>>>();
  s.capturing = std::make_shared<std::atomic<bool>>(false);
  s.started_sent = std::make_shared<std::atomic<bool>>(false);
  s.stream = std::make_shared<Guarded<std::unique_ptr<port::InputStream>>>();
  s.journal_path = std::make_shared<Guarded<std::optional<std::filesystem::path>>>();
  s.error_reported = std::make_shared<std::atomic<bool>>(false);
  s.generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.pipeline = std::make_shared<Guarded<std::shared_ptr<CaptureThread>>>();
  s.feed = std::make_shared<AudioFeedSlot>();
  s.meter = std::make_shared<LevelMeter>();
  return s;
}

std::shared_ptr<AudioFeedChannel> make_audio_feed_channel() {
  return std::make_shared<AudioFeedChannel>(std::numeric_limits<std::size_t>::max());
}

bool mic_buffer_wanted(const MicCallbackState& cb) {
  return cb.capturing->load() && cb.generation->load() == cb.stream_generation;
}

void on_mic_samples(std::span<const float> buffer, MicCallbackState& cb) {
  if (!mic_buffer_wanted(cb)) return;
  run_mic_pipeline(buffer, (cb.clock ? *cb.clock : real_clock()).now(), cb);
  flush_mic_pipeline(cb);
}

namespace {

// The pipeline's stages, in the order a buffer goes through them.

// Downmix: the interleaved buffer as one mono sample per frame.
void downmix_stage(std::span<const float> buffer, std::uint16_t channels,
                   std::vector<float>& mono) {
  mono.clear();
  audio::MonoFramesF32 frames(buffer, channels);
  while (auto v = frames.next()) mono.push_back(*v);
}

// Level: the buffer's RMS at the device rate, at most 1.
float level_stage(std::span<const float> mono) {
  float squares = 0.0f;
  for (float v : mono) squares += v * v;
  const std::size_t n = mono.size();
  return n == 0 ? 0.0f : std::min(1.0f, std::sqrt(squares / static_cast<float>(n)));
}

// Feed: the 16 kHz samples to a live transcription, if one listens; never
// waits for it.
void feed_stage(AudioFeedSlot* feed, const std::vector<float>& out) {
  if (!feed) return;
  std::unique_lock lock(feed->mu, std::try_to_lock);
  if (lock.owns_lock() && feed->value) (void)feed->value->try_send(out);
}

// Journal: one packet to the batch for the journal on disk (handed over by
// flush_mic_pipeline), the whole recording and the newest 10 s.
void journal_stage(RecordingSession& s, OpusPacket packet) {
  if (s.journal) s.journal_batch.push_back(packet);
  s.packets.push_back(packet);
  s.recent.push_back(std::move(packet));
  s.recent_samples += kFrameSamples;
  if (s.recent.size() > kRecentPackets) {
    s.recent.pop_front();
    s.recent_samples -= kFrameSamples;
  }
}

// Encode: the samples join those left over, and every whole 20 ms frame
// becomes a packet for the journal stage. The recording's counts and
// levels are kept here too.
void encode_frames(RecordingSession& s) {
  std::size_t used = 0;
  while (s.pending.size() - used >= kFrameSamples) {
    auto packet = encode_frame(s.encoder, s.pending.data() + used);
    used += kFrameSamples;
    if (!packet) continue;  // the frame is lost; its samples stay counted
    journal_stage(s, std::move(*packet));
  }
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<long>(used));
}

void encode_stage(RecordingSession& s, std::span<const float> out, float level, SteadyTime at) {
  if (!s.first_audio_ms && !out.empty()) s.first_audio_ms = whole_ms(at - s.opened_at);
  s.pending.insert(s.pending.end(), out.begin(), out.end());
  s.total_samples += out.size();
  s.level_sum += level;
  s.level_count += 1;
  if (level > s.peak_level) s.peak_level = level;
  s.last_audio_end = at;
  encode_frames(s);
}

// The longest stretch of silence one gap adds: a hold is never that long,
// and a stamp gone wrong must not fill the memory.
constexpr std::uint64_t kLongestGapSamples = std::uint64_t{kCaptureRate} * 600;

// Gap: the audio resumes at `at` after the sound server was away; the time
// between becomes silence, so the recording keeps the hold's length and the
// preview shows where the sound was missing. Answers the gap's length.
double gap_stage(RecordingSession& s, SteadyTime at) {
  if (!s.last_audio_end || at <= *s.last_audio_end) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - *s.last_audio_end);
  const std::uint64_t n = std::min<std::uint64_t>(
      static_cast<std::uint64_t>(ns.count()) * kCaptureRate / 1'000'000'000, kLongestGapSamples);
  s.pending.insert(s.pending.end(), n, 0.0f);
  s.total_samples += n;
  s.last_audio_end = at;
  const double secs = static_cast<double>(n) / kCaptureRate;
  s.gap_secs += secs;
  encode_frames(s);
  return secs;
}

// The island's meter: the highest level since the last "audio-level", at
// most one every 33 ms.
void meter_stage(LevelMeter& meter, float level, SteadyTime at, port::PageEvents* events) {
  std::optional<float> send;
  {
    std::lock_guard lock(meter.mu);
    meter.highest = std::max(meter.highest, level);
    if (!meter.last_event || at - *meter.last_event >= kLevelEventEvery) {
      meter.last_event = at;
      send = meter.highest;
      meter.highest = 0;
    }
  }
  if (send) bridge::emit_to(events, "island", kAudioLevelEvent, *send);
}

}  // namespace

void run_mic_gap(SteadyTime resumed_at, MicCallbackState& cb) {
  double secs = 0;
  {
    std::lock_guard lock(cb.session->mu);
    if (auto& s = cb.session->value) secs = gap_stage(*s, resumed_at);
  }
  if (secs > 0) append_log_line(fmt("[audio] mic gap of %.2fs kept as silence", secs));
}

void run_mic_pipeline(std::span<const float> buffer, SteadyTime at, MicCallbackState& cb) {
  if (!cb.started_sent->exchange(true)) bridge::emit_all(cb.events, kRecordingStartedEvent);
  downmix_stage(buffer, cb.channels, cb.mono);
  const float level = level_stage(cb.mono);
  resample_chunk_into(cb.resampler, cb.mono, cb.resampled);
  const std::vector<float>& out = cb.resampled;
  feed_stage(cb.feed.get(), out);
  {
    std::lock_guard lock(cb.session->mu);
    if (auto& s = cb.session->value) encode_stage(*s, out, level, at);
  }
  if (cb.meter) meter_stage(*cb.meter, level, at, cb.events.get());
}

void flush_mic_pipeline(MicCallbackState& cb) {
  std::lock_guard lock(cb.session->mu);
  auto& s = cb.session->value;
  if (!s || s->journal_batch.empty()) return;
  if (s->journal) append_journal_packets(*s->journal, std::move(s->journal_batch));
  s->journal_batch = {};
}

void log_mic_notice(const port::InputNotice& notice) {
  switch (notice.kind) {
    case port::InputNoticeKind::Lost:
      append_log_line("[audio] mic lost: " + notice.detail + "; reconnecting");
      break;
    case port::InputNoticeKind::Back:
      append_log_line("[audio] mic back");
      break;
    case port::InputNoticeKind::Moved:
      append_log_line("[audio] mic moved to \"" + notice.detail + "\"");
      break;
  }
}

void on_mic_stream_error(const std::string& error, std::atomic<bool>& error_reported,
                         port::PageEvents* events) {
  append_log_line("[audio] stream error: " + error);
  if (!error_reported.exchange(true)) {
    std::string text = "Microphone stopped working (" + error + "). Audio up to now is saved.";
    bridge::emit_all(events, kTranscriptionErrorEvent, text);
  }
}

void stop_mic_stream(std::atomic<std::uint64_t>& generation,
                     std::unique_ptr<port::InputStream>& slot) {
  generation.fetch_add(1);
  if (!slot) return;
  std::unique_ptr<port::InputStream> stream = std::move(slot);
  auto done = std::make_shared<Channel<nanoseconds>>(1);

  // The release may hang on a misbehaving device; it does so on a thread of
  // its own, and the caller goes on after 2 s at most.
  auto* raw = stream.release();
  try {
    auto thread = spawn_named("mic-stop", [raw, done](std::stop_token) {
      std::unique_ptr<port::InputStream> owned(raw);
      auto begin = real_clock().now();
      (void)owned->pause();
      owned.reset();
      auto took = real_clock().now() - begin;
      if (took > kMicStopWait)
        append_log_line(fmt("[audio] stuck mic stop finished after %llums",
                            static_cast<unsigned long long>(whole_ms(took))));
      (void)done->try_send(duration_cast<nanoseconds>(took));
      done->close();
    });
    thread.detach();
  } catch (const std::system_error& e) {
    delete raw;  // released here, without a pause first
    append_log_line(std::string("[audio] could not stop the mic on a helper thread (") + e.what() +
                    "); released without stopping");
    return;
  }

  auto took = done->recv_until(real_clock().now() + kMicStopWait);
  if (took) {
    auto ms = whole_ms(*took);
    if (ms > 500)
      append_log_line(fmt("[audio] mic took %llums to stop", static_cast<unsigned long long>(ms)));
  } else {
    append_log_line(
        fmt("[audio] mic didn't stop within %lldms; left it to finish in the background, recording "
            "continues",
            static_cast<long long>(kMicStopWait.count())));
  }
}

std::optional<std::filesystem::path> active_journal(AudioState& state) {
  std::lock_guard lock(state.journal_path->mu);
  return state.journal_path->value;
}

Status start_mic_capture(AudioState& state, std::optional<std::string> language,
                         const CaptureEnv& env) {
  const Clock& clock = env.clock ? *env.clock : real_clock();
  const std::shared_ptr<port::AudioHost>& host = env.host;

  // 1. A recording that was never stopped gives up its slot.
  if (state.capturing->load()) {
    append_log_line("[audio] reclaiming a stale recording slot");
    state.capturing->store(false);
    {
      std::lock_guard lock(state.stream->mu);
      stop_mic_stream(*state.generation, state.stream->value);
    }
    finish_pipeline(*state.pipeline);
    {
      std::lock_guard lock(state.session->mu);
      auto& s = state.session->value;
      if (s && !s->journal)
        append_log_line(fmt("[audio] reclaimed slot had no journal: %.1fs of audio dropped",
                            static_cast<double>(s->total_samples) / kCaptureRate));
      release_session(s);
    }
    std::lock_guard lock(state.journal_path->mu);
    state.journal_path->value.reset();
  }

  state.error_reported->store(false);

  auto device = host ? host->default_input_device() : nullptr;
  if (!device) return err("No default audio input device found");
  auto config = device->default_input_config();
  if (!config) return err("Failed to get default input config");

  TV_ASSIGN_OR_RETURN(auto encoder, OpusFrameEncoder::create());
  const std::uint16_t lookahead = encoder.lookahead();

  std::optional<Journal> journal;
  if (language && env.journal_folder) {
    auto since_epoch = clock.system_now().time_since_epoch();
    auto ms = duration_cast<milliseconds>(since_epoch).count();
    JournalHeader header{lookahead, ms < 0 ? 0 : static_cast<std::uint64_t>(ms), *language};
    auto j = create_journal(*env.journal_folder, header);
    if (j)
      journal = std::move(*j);
    else
      append_log_line("[audio] journal could not be created (" + j.error() +
                      "); recording in memory only");
  }

  {
    std::lock_guard lock(state.journal_path->mu);
    if (journal)
      state.journal_path->value = journal->path;
    else
      state.journal_path->value.reset();
  }

  {
    std::lock_guard lock(state.session->mu);
    release_session(state.session->value);
    auto& s = state.session->value.emplace();
    s.pending.reserve(kFrameSamples);
    s.packets.reserve(kPacketsCapacity);
    s.journal = std::move(journal);
    s.encoder = std::move(encoder);
    s.opened_at = clock.now();
    s.lookahead = lookahead;
  }

  const std::uint64_t gen = state.generation->fetch_add(1) + 1;
  state.started_sent->store(false);

  if (!supported(config->format))
    return err(std::string("Unsupported sample format: ") +
               port::sample_format_name(config->format));

  auto cb = std::make_shared<MicCallbackState>();
  cb->resampler = new_resampler(config->sample_rate, kCaptureRate);
  cb->channels = config->channels == 0 ? 1 : config->channels;
  cb->stream_generation = gen;
  cb->clock = &clock;  // never null: the callback reads it
  cb->session = state.session;
  cb->capturing = state.capturing;
  cb->started_sent = state.started_sent;
  cb->generation = state.generation;
  cb->feed = state.feed;
  cb->meter = state.meter;
  cb->events = env.events;
  cb->gaps = StreamGapWatch(config->sample_rate, cb->channels);

  std::shared_ptr<CaptureThread> pipeline;
  try {
    auto sink = [cb](std::span<const float> samples, SteadyTime at) {
      run_mic_pipeline(samples, at, *cb);
    };
    pipeline = std::make_shared<CaptureThread>(
        "mic-capture", ring_samples(*config, cb->channels), kRingBuffers,
        frame_samples(*config, cb->channels), std::move(sink), [cb] { flush_mic_pipeline(*cb); },
        [cb](SteadyTime resumed_at) { run_mic_gap(resumed_at, *cb); });
  } catch (const std::system_error& e) {
    append_log_line(std::string("[audio] could not start the capture thread (") + e.what() + ")");
    return err("Failed to start audio stream");
  }

  // The sound server's thread only checks and copies; the capture thread
  // does the rest.
  auto on_data = [cb, pipeline](const port::InputBuffer& buf) {
    if (!mic_buffer_wanted(*cb)) return;
    // The backend's capture time where it gives one: a gap in it (the sound
    // server was away) goes ahead of the buffer as an empty one.
    const bool stamped = buf.captured_at != SteadyTime{};
    const SteadyTime at = stamped ? buf.captured_at : cb->clock->now();
    if (stamped)
      if (auto resumed = cb->gaps.gap_before(buf.samples, at)) (void)pipeline->push_gap(*resumed);
    if (buf.format == port::SampleFormat::F32) {
      (void)pipeline->push({static_cast<const float*>(buf.data), buf.samples}, at);
    } else {
      to_f32(buf, cb->scratch);
      (void)pipeline->push(cb->scratch, at);
    }
  };
  auto on_error = [reported = state.error_reported, events = env.events](const std::string& e) {
    on_mic_stream_error(e, *reported, events.get());
  };

  auto stream = device->build_input_stream(*config, on_data, on_error);
  if (!stream) {
    pipeline->finish();
    return std::move(stream).take_error();
  }
  (*stream)->set_notice_callback([](const port::InputNotice& n) { log_mic_notice(n); });
  if (auto st = (*stream)->play(); !st) {
    stream->reset();
    pipeline->finish();
    return err("Failed to start audio stream");
  }

  if (language) {
    auto name = device->name();
    append_log_line(fmt("[audio] mic open: \"%s\" (%u Hz, %u ch, %s)",
                        name ? name->c_str() : "unknown", config->sample_rate,
                        static_cast<unsigned>(config->channels),
                        port::sample_format_name(config->format)));
  }

  {
    std::lock_guard lock(state.pipeline->mu);
    state.pipeline->value = std::move(pipeline);
  }
  {
    std::lock_guard lock(state.stream->mu);
    state.stream->value = std::move(*stream);  // a stream already there is released
  }
  state.capturing->store(true);
  return {};
}

void wait_for_capture_pipeline(AudioState& state) {
  std::shared_ptr<CaptureThread> pipeline;
  {
    std::lock_guard lock(state.pipeline->mu);
    pipeline = state.pipeline->value;
  }
  if (pipeline) pipeline->wait_idle();
}

Result<CapturedAudio> stop_mic_capture(AudioState& state, const Clock& clock,
                                       JournalFinish finish) {
  state.capturing->store(false);
  {
    std::lock_guard lock(state.stream->mu);
    stop_mic_stream(*state.generation, state.stream->value);
  }
  // Every buffer already in the ring belongs to this recording.
  finish_pipeline(*state.pipeline);
  std::optional<RecordingSession> session;
  {
    std::lock_guard lock(state.session->mu);
    session.swap(state.session->value);
  }
  if (!session) return err(ErrorCode::NoRecordingSession, "No recording session found");
  {
    std::lock_guard lock(state.journal_path->mu);
    state.journal_path->value.reset();
  }

  std::optional<std::filesystem::path> journal_path;
  bool journal_complete = false;
  std::shared_ptr<Journal> finishing;
  if (session->journal) {
    journal_path = session->journal->path;
    if (finish == JournalFinish::kInBackground) {
      // No more records: the writer writes what it holds, then syncs.
      if (session->journal->sender) {
        session->journal->sender->close();
        session->journal->sender.reset();
      }
      finishing = std::make_shared<Journal>(std::move(*session->journal));
    } else {
      finish_journal(*session->journal);
      journal_complete = journal_intact(*session->journal);
    }
    session->journal.reset();
  }

  if (session->total_samples == 0) {
    if (journal_path) {
      std::error_code ec;
      std::filesystem::remove(*journal_path, ec);
    }
    auto elapsed = static_cast<unsigned long long>(whole_ms(clock.now() - session->opened_at));
    if (elapsed < 500) {
      return err(ErrorCode::TooShort,
                 fmt("Too short (stopped %llums after the mic opened)", elapsed));
    }
    return err(ErrorCode::NoAudioSamples,
               fmt("No audio samples captured (mic open %llums, never delivered audio)", elapsed));
  }

  if (!session->pending.empty()) {
    session->pending.resize(kFrameSamples, 0.0f);
    if (auto packet = encode_frame(session->encoder, session->pending.data()))
      session->packets.push_back(std::move(*packet));
  }

  TV_ASSIGN_OR_RETURN(auto ogg, encode_ogg_opus(session->packets, session->lookahead));

  CapturedAudio out;
  out.first_audio_ms = session->first_audio_ms;
  out.ogg = std::move(ogg);
  out.journal_path = std::move(journal_path);
  out.journal_complete = journal_complete;
  out.finishing_journal = std::move(finishing);
  out.duration_secs = static_cast<double>(session->total_samples) / kCaptureRate;
  out.avg_level = session->level_count == 0
                      ? 0.0
                      : session->level_sum / static_cast<double>(session->level_count);
  out.peak_level = session->peak_level;
  return out;
}

void finish_captured_journal(CapturedAudio& audio) {
  if (!audio.finishing_journal) return;
  finish_journal(*audio.finishing_journal);
  audio.journal_complete = journal_intact(*audio.finishing_journal);
  audio.finishing_journal.reset();
}

Result<std::pair<std::string, double>> snapshot_recent_audio(AudioState& state) {
  std::vector<OpusPacket> packets;
  std::uint16_t lookahead = 0;
  std::uint64_t recent_samples = 0;
  {
    std::lock_guard lock(state.session->mu);
    auto& s = state.session->value;
    if (!s) return err("No active recording session");
    if (s->recent.empty()) return err("No audio packets captured yet");
    packets.assign(s->recent.begin(), s->recent.end());
    lookahead = s->lookahead;
    recent_samples = s->recent_samples;
  }
  double seconds = static_cast<double>(recent_samples) / kCaptureRate;
  if (seconds < 2)
    return err(ErrorCode::TooShort, fmt("Too short for preview (%.1fs < 2s)", seconds));
  TV_ASSIGN_OR_RETURN(auto ogg, encode_ogg_opus(packets, lookahead));
  return std::pair{std::move(ogg), seconds};
}

}  // namespace tv
