/*
 * Carries a side's audio chunks from its capture thread to its transcription channel and measures
 * them on the way. Both ends share one bounded channel, and whichever end goes away first closes
 * it, which the other end sees as Closed or Ended. Sending never waits: a full queue costs the
 * transcription a chunk, which the caller's counter keeps until a chunk gets through again. The
 * meter reads the same samples for the level, the last sound time and a regular peak line.
 */
#include "call/call_audio_feed.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "call/call_session.h"
#include "config/event_payloads.h"

namespace tv::call {

std::pair<AudioQueueSender, AudioQueueReceiver> make_call_audio_queue(std::size_t chunks) {
  auto q = std::make_shared<Channel<CallAudioChunk>>(chunks);
  return {AudioQueueSender(q), AudioQueueReceiver(q)};
}

AudioQueueSender& AudioQueueSender::operator=(AudioQueueSender&& other) noexcept {
  if (this != &other) {
    // Assigning over a live sender ends its old queue just as dropping it would, so that queue's
    // receiver drains it and then sees the end.
    if (q_) q_->close();
    q_ = std::move(other.q_);
  }
  return *this;
}
AudioQueueSender::~AudioQueueSender() {
  if (q_) q_->close();
}
AudioQueueSender::Sent AudioQueueSender::try_send(CallAudioChunk chunk) {
  if (!q_ || q_->closed()) return Sent::Closed;
  if (q_->try_send(std::move(chunk))) return Sent::Queued;
  // The close may fall between the check above and the send, so it is read again to tell a gone
  // receiver from a full queue.
  return q_->closed() ? Sent::Closed : Sent::Full;
}

AudioQueueReceiver& AudioQueueReceiver::operator=(AudioQueueReceiver&& other) noexcept {
  if (this != &other) {
    if (q_) q_->close();
    q_ = std::move(other.q_);
  }
  return *this;
}
AudioQueueReceiver::~AudioQueueReceiver() {
  if (q_) q_->close();
}
std::optional<CallAudioChunk> AudioQueueReceiver::recv(std::stop_token stop) {
  if (!q_) return std::nullopt;
  return q_->recv(std::move(stop));
}
std::optional<CallAudioChunk> AudioQueueReceiver::recv_until(SteadyTime deadline,
                                                             const Clock& clock,
                                                             std::stop_token stop) {
  if (!q_) return std::nullopt;
  return q_->recv_until(deadline, std::move(stop), clock);
}
std::optional<CallAudioChunk> AudioQueueReceiver::try_recv() {
  if (!q_) return std::nullopt;
  return q_->try_recv();
}

AudioQueueReceiver::Polled AudioQueueReceiver::poll(std::optional<CallAudioChunk>& chunk) {
  if (!q_) return Polled::Ended;
  // Closed is read first: a chunk queued before the close is still taken.
  const bool closed = q_->closed();
  chunk = q_->try_recv();
  if (chunk) return Polled::Chunk;
  // A close that lands after the read above gives Empty now and Ended on a later poll.
  return closed ? Polled::Ended : Polled::Empty;
}
void AudioQueueReceiver::set_listener(std::shared_ptr<WakeSignal> listener) {
  if (q_) q_->set_listener(std::move(listener));
}

bool feed_channel_audio(AudioQueueSender& queue, CallAudioChunk chunk, std::uint64_t& skipped,
                        std::string_view label, const LogLine& log) {
  switch (queue.try_send(std::move(chunk))) {
    case AudioQueueSender::Sent::Closed:
      return false;
    case AudioQueueSender::Sent::Queued:
      if (skipped > 0) {
        // Ten chunks make a second and the division drops the rest: 25 skipped chunks are logged
        // as ~2s.
        if (log)
          log("[interview] " + std::string(label) + ": transcription caught up after skipping " +
              std::to_string(skipped) + " chunk(s) (~" + std::to_string(skipped / 10) +
              "s; still recorded)");
        skipped = 0;
      }
      return true;
    case AudioQueueSender::Sent::Full:
      if (skipped == 0 && log)
        log("[interview] " + std::string(label) +
            ": transcription isn't keeping up (reconnecting?); recording continues");
      // Counted after the check, so the first skip of a stretch still finds 0 and is the one that
      // logs.
      ++skipped;
      return true;
  }
  return true;
}

std::vector<std::uint8_t> encode_pcm_s16le(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (float s : samples) {
    std::int16_t v = 0;
    // NaN passes through std::clamp unchanged, and converting it to an integer is undefined, so it
    // stays 0.
    if (!std::isnan(s)) {
      double x = std::clamp(static_cast<double>(s), -1.0, 1.0) * 32767.0;
      x = std::clamp(x, -32768.0, 32767.0);
      v = static_cast<std::int16_t>(x);  // truncates toward zero
    }
    // The unsigned copy keeps the two's complement bits for the shift: -1.0 becomes -32767, which
    // is 0x8001 and goes out as 01 80.
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

CallLevelMeter new_call_level_meter(bool is_mic, const Clock& clock) {
  return CallLevelMeter{clock.now(), 0.0f, is_mic};
}

namespace {

struct ChunkStats {
  float peak = 0;
  float level = 0;
};

// NaN samples count neither in the peak nor in the mean square (a NaN level
// could not be sent as JSON).
ChunkStats chunk_stats(std::span<const float> samples) {
  ChunkStats st;
  double sum = 0;
  std::size_t n = 0;
  for (float s : samples) {
    if (std::isnan(s)) continue;
    st.peak = std::max(st.peak, std::fabs(s));
    sum += static_cast<double>(s) * s;
    ++n;
  }
  // An empty chunk, or one with nothing but NaN, keeps level 0 instead of dividing by zero.
  if (n > 0) {
    const double rms = std::sqrt(sum / static_cast<double>(n));
    // An RMS of 0.05 shows as 0.6, and anything from about 0.083 up fills the meter.
    st.level = static_cast<float>(std::min(rms * 12.0, 1.0));
  }
  return st;
}

}  // namespace

float call_level(std::span<const float> samples) { return chunk_stats(samples).level; }

void emit_call_level(CallLevelMeter& meter, const CallApp& app, CallSoundTimes& sounds,
                     std::span<const float> samples) {
  float level = 0;
  if (!samples.empty()) {
    const ChunkStats st = chunk_stats(samples);
    meter.peak = std::max(meter.peak, st.peak);
    level = st.level;
    if (st.peak > 0.02f)
      sounds.of(meter.is_mic ? SpeakerSide::You : SpeakerSide::Them)
          .exchange(unix_ms(app.clock->system_now()));
  }
  const tv::AudioLevel payload{meter.is_mic ? tv::SpeakerSide::You : tv::SpeakerSide::Them, level};
  app.emit_event(kInterviewLevelEvent, payload);
  const SteadyTime now = app.clock->now();
  // The window is checked only when this is called, so it can run past 10 s; the peak then starts
  // again from 0.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - meter.window_start).count() >= 10) {
    char peak[32];
    std::snprintf(peak, sizeof peak, "%.4f", static_cast<double>(meter.peak));
    app.write_log(std::string("[interview] ") + (meter.is_mic ? "mic" : "call") +
                  " level over the last 10s: peak " + peak);
    meter.peak = 0;
    meter.window_start = now;
  }
}

}  // namespace tv::call
