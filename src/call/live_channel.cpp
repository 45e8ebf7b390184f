/*
 * Streams one side of a call to the speech-to-text service over a WebSocket and turns the token
 * replies into lines. run() repeats cycle(), which gets a key, connects, sends the configuration
 * and stays in stream() until the connection or the audio ends. stream() sleeps on one signal
 * shared by the audio queue, the replies and the finalize requests, and handles one event at a
 * time on the channel's own thread. ChannelRetry hears how each attempt ended and has its say
 * before the next key. Words already heard when a connection ends still become a line.
 */
#include "call/live_channel.h"

#include "call/call_events.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

#include "build_config.h"
#include "call/call_stop_link.h"
#include "call/channel_config.h"
#include "call/final_lines.h"
#include "call/token_replies.h"
#include "config/event_payloads.h"
#include "net/stt_key_request.h"
#include "net/websocket_client.h"
#include "runtime/log.h"
#include "runtime/required.h"

namespace tv::call {

using namespace std::chrono;

namespace {

// One open connection and what is kept about it.
struct Connection {
  std::unique_ptr<ws::WebSocketClient> ws;
  std::shared_ptr<ws::IncomingChannel> replies;
  SteadyTime connected_at{};
  bool got_tokens = false;
  // Set only when the service sends an error reply; it goes to the retry rules along with the
  // connection's length.
  std::optional<std::string> close_reason;
  bool first_words_logged = false;
  TokenAccumulator words;
  // Grows with each chunk that was sent, by its call time and sample count, and starts empty with
  // each connection. label_token_speakers needs it to place the words in the call.
  std::vector<TrackRun> time_map;
  // The last finalize request dealt with; a differing value in the session means a new one.
  std::uint64_t finalize_seen = 0;
  SteadyTime last_sent{};
  SteadyTime next_tick{};
};

class LiveChannel {
 public:
  LiveChannel(const LiveChannelDeps& deps, CallApp app, std::shared_ptr<CallSession> session,
              SpeakerSide side, AudioQueueReceiver audio)
      : deps_(deps),
        app_(std::move(app)),
        session_(std::move(session)),
        s_(*session_),
        side_(side),
        audio_(std::move(audio)),
        clock_(*app_.clock),
        retry_(s_, side_, *deps_.pauses),
        rng_(std::random_device{}()) {}

  void run() {
    // Every blocking step of the channel (key request, handshake, sends)
    // ends soon after the call starts stopping.
    CallStopLink link(*s_.capture_stop);
    stop_ = link.token();
    audio_.set_listener(wake_);
    s_.finalize_signal.add_listener(wake_);
    part_ = s_.speaker_part;
    while (cycle()) {
    }
    // The flag is lowered on each way out, including an end right after a connection was up.
    s_.connected(side_).store(false);
    audio_.set_listener(nullptr);
  }

 private:
  // Reconnect means that this connection is done, and cycle() then decides whether another
  // follows; End closes the channel without that step.
  enum class Next { Continue, Reconnect, End };

  void log(const std::string& text) const {
    app_.write_log("[interview] " + std::string(side_text(side_)) + ": " + text);
  }
  bool stopping() const { return s_.capture_stop->load(); }

  void set_connected(bool connected) {
    s_.connected(side_).store(connected);
    app_.emit_event(kInterviewTranscriptionEvent, tv::ChannelState{payload_side(side_), connected});
  }

  // One connection cycle; false when the channel ends.
  bool cycle() {
    if (stopping()) return false;
    set_connected(false);
    SecretText key;
    const ChannelRetry::KeyStep step = retry_.key_step(*deps_.keys, key, stop_);
    switch (step) {
      case ChannelRetry::KeyStep::Retry:
        // Returning true starts a new cycle, which looks at the stop flag first, so a retry cannot
        // outlive the call.
        return true;
      case ChannelRetry::KeyStep::End:
        return false;
      case ChannelRetry::KeyStep::Key:
        break;
    }
    auto conn = connect(std::move(key));
    // connect() has already told retry_ about a failure, so nothing is counted here.
    if (!conn) return true;
    set_connected(true);
    conn->connected_at = clock_.now();
    // A new part begins only after a connection that gave speaker labels, which keeps the labels
    // of the next one apart. From 0 the first connection gets part 1; if it hears a labelled
    // speaker the next gets 2, and if that one drops before any label the one after stays at 2.
    if (part_ == 0 || labels_seen_) {
      ++part_;
      labels_seen_ = false;
    }
    // The configuration has to be the first message, ahead of any audio. If it cannot be sent, the
    // connection counts as a quick disconnect.
    if (!conn->ws->send_text(build_call_stt_config(s_.id, side_, s_.mode, s_.stt_context), stop_)) {
      conn->ws.reset();
      retry_.count_quick_disconnect(std::nullopt);
      return true;
    }
    conn->words.part = part_;
    // Starts from the present value, so finalize requests made before this connection are not sent
    // to it.
    conn->finalize_seen = s_.finalize_signal.value();
    conn->last_sent = clock_.now();
    conn->next_tick = conn->last_sent;  // the first tick is due at once
    // Replies that came before the listener was set are not missed, since stream() polls each
    // source before it first sleeps.
    conn->replies->set_listener(wake_);
    const Next next = stream(*conn);
    conn->replies->set_listener(nullptr);
    if (next == Next::End) {
      conn->ws->close();
      return false;
    }
    // The connection has ended: the final words already heard become a line.
    if (auto u = take_stt_utterance(conn->words))
      label_token_speakers(s_, conn->time_map, side_, std::move(*u));
    conn->ws->close();
    // Once the audio has ended there is nothing to reconnect for, so this comes before the retry
    // rules are told of the end.
    if (audio_ended_) {
      if (!stopping()) log("no more audio; transcription stopped");
      return false;
    }
    retry_.connection_ended(clock_.now() - conn->connected_at, conn->got_tokens,
                            conn->close_reason);
    return true;
  }

  std::optional<Connection> connect(SecretText key) {
    ws::ConnectOptions opts;
    opts.url = deps_.url.empty() ? std::string(build::kSonioxUrl) : deps_.url;
    // A key that cannot travel in a header leaves the header out; the
    // service then refuses the connection and the next cycle asks anew.
    if (usable_in_header(key.view()))
      opts.headers.push_back(http::Header{"Authorization", "Bearer " + key.copy(), true});
    opts.timeout = deps_.connect_timeout;
    opts.send_timeout = deps_.send_timeout;
    opts.clock = &clock_;
    opts.ca_pem = deps_.ca_pem;
    // A stop of the call cancels a pending handshake (nothing is written).
    opts.stop = stop_;
    const SteadyTime started = clock_.now();
    auto result = ws::WebSocketClient::connect(opts);
    // The header's value is a copy of the key; it is wiped before the result is looked at, so a
    // failed connection wipes it too.
    for (auto& h : opts.headers) wipe_string(h.value);
    if (auto* e = std::get_if<ws::ConnectError>(&result)) {
      if (e->cancelled) return std::nullopt;  // the next cycle sees the stop
      if (e->timed_out)
        retry_.connect_timed_out(duration_cast<seconds>(deps_.connect_timeout));
      else
        retry_.connect_failed(e->text);
      return std::nullopt;
    }
    log("transcription connected in " +
        std::to_string(duration_cast<milliseconds>(clock_.now() - started).count()) + "ms");
    Connection c;
    c.ws = std::move(std::get<std::unique_ptr<ws::WebSocketClient>>(result));
    c.replies = c.ws->incoming();
    return c;
  }

  Next stream(Connection& c) {
    for (;;) {
      // Starting at a random source keeps a steady flow of audio from holding up the replies or
      // the tick for good. With first = 2 the order is finalize, tick, audio, replies, and the
      // turn ends at the first that has something.
      const unsigned first = static_cast<unsigned>(rng_() % 4);
      bool handled = false;
      Next next = Next::Continue;
      for (unsigned k = 0; k < 4 && !handled; ++k) {
        switch ((first + k) % 4) {
          case 0: {
            std::optional<CallAudioChunk> chunk;
            switch (audio_.poll(chunk)) {
              case AudioQueueReceiver::Polled::Chunk:
                handled = true;
                next = on_chunk(c, std::move(*chunk));
                break;
              case AudioQueueReceiver::Polled::Ended:
                handled = true;
                next = on_audio_closed(c);
                break;
              case AudioQueueReceiver::Polled::Empty:
                break;
            }
            break;
          }
          case 1:
            if (auto msg = c.replies->try_recv()) {
              handled = true;
              next = on_message(c, std::move(*msg));
            }
            break;
          case 2:
            // Compares values instead of counting, so several requests between two looks send one
            // finalize message.
            if (const auto v = s_.finalize_signal.value(); v != c.finalize_seen) {
              handled = true;
              c.finalize_seen = v;
              if (!c.ws->send_text(R"({"type":"finalize"})", stop_)) next = Next::Reconnect;
            }
            break;
          case 3:
            if (clock_.now() >= c.next_tick) {
              handled = true;
              const SteadyTime now = clock_.now();
              c.next_tick += kChannelTick;
              if (c.next_tick <= now) c.next_tick = now + kChannelTick;  // missed ticks skipped
              next = on_tick(c);
            }
            break;
        }
      }
      if (next != Next::Continue) return next;
      // Sleeps only after all four sources were found empty; a listener's signal or the next tick
      // ends the sleep.
      if (!handled) wake_->wait_until(c.next_tick, {}, clock_);
    }
  }

  Next on_chunk(Connection& c, CallAudioChunk chunk) {
    if (chunk.samples.empty()) return Next::Continue;
    const auto pcm = encode_pcm_s16le(chunk.samples);
    if (!c.ws->send_binary(std::string(pcm.begin(), pcm.end()), stop_)) return Next::Reconnect;
    // Only after the send succeeded: audio the service never got would shift the times of the
    // words that follow.
    extend_time_map(c.time_map, chunk.ms, chunk.samples.size());
    c.last_sent = clock_.now();
    return Next::Continue;
  }

  Next on_audio_closed(Connection& c) {
    (void)c.ws->send_text(std::string(), stop_);  // a failure changes nothing
    // On a stop the service still owes the words of the last audio, so the replies are read here
    // before the connection is given up.
    if (stopping()) handle_stt_reply(s_, *c.replies, c.words, c.time_map, side_);
    audio_ended_ = true;
    return Next::Reconnect;  // the connection's end, which then ends the channel
  }

  // This is where a streaming channel notices the stop while its audio queue is still open.
  Next on_tick(Connection& c) {
    if (stopping()) {
      (void)c.ws->send_text(std::string(), stop_);
      handle_stt_reply(s_, *c.replies, c.words, c.time_map, side_);
      // cycle() returns at once on End and skips its own handling of left-over words, so they are
      // made into a line here.
      if (auto u = take_stt_utterance(c.words))
        label_token_speakers(s_, c.time_map, side_, std::move(*u));
      return Next::End;
    }
    // Audio also moves last_sent, so keepalives go out only while no chunks are being sent.
    if (clock_.now() - c.last_sent >= kKeepaliveAfter) {
      if (!c.ws->send_text(R"({"type":"keepalive"})", stop_)) return Next::Reconnect;
      c.last_sent = clock_.now();
    }
    return Next::Continue;
  }

  Next on_message(Connection& c, ws::Incoming msg) {
    if (std::holds_alternative<ws::StreamEnded>(msg) ||
        std::holds_alternative<ws::TransportError>(msg)) {
      log("transcription connection closed; reconnecting");
      return Next::Reconnect;
    }
    auto* text = std::get_if<ws::TextMessage>(&msg);
    if (!text) return Next::Continue;
    auto reply = read_stt_reply(text->data);
    if (!reply) return Next::Continue;
    if (reply->is_error) {
      const std::string reason =
          outside_text(reply->error_code) + ": " + outside_text(reply->error_message);
      log("transcription error " + reason);
      c.close_reason = reason;
      return Next::Reconnect;
    }
    if (!reply->tokens.empty()) c.got_tokens = true;
    TokenReading reading = parse_stt_tokens(c.words, reply->tokens);
    if (!c.first_words_logged && !reading.partial.empty()) {
      c.first_words_logged = true;
      log("first words heard " + std::to_string(call_time_ms(s_) / 1000) + "s into the session");
    }
    // Replaced even by an empty text, which clears the words shown before; the event below is sent
    // only when there are some.
    s_.partial(side_).with([&](std::string& p) { p = reading.partial; });
    if (!reading.partial.empty())
      app_.emit_event(kInterviewPartialEvent,
                      tv::CallSegment{payload_side(side_), std::nullopt, reading.partial});
    for (auto& u : reading.finished) {
      if (u.speaker) labels_seen_ = true;
      label_token_speakers(s_, c.time_map, side_, std::move(u));
    }
    return reply->finished ? Next::Reconnect : Next::Continue;
  }

  // A reference: the dependencies must outlive the channel, which run_transcription_channel
  // ensures by keeping them as a local next to it.
  const LiveChannelDeps& deps_;
  CallApp app_;
  std::shared_ptr<CallSession> session_;
  // Refers to what session_ holds, so session_ has to stay declared before it.
  CallSession& s_;
  SpeakerSide side_;
  AudioQueueReceiver audio_;
  const Clock& clock_;
  ChannelRetry retry_;
  std::shared_ptr<WakeSignal> wake_ = std::make_shared<WakeSignal>();
  std::stop_token stop_;  // raised soon after the call starts stopping
  std::minstd_rand rng_;
  std::uint32_t part_ = 0;
  bool labels_seen_ = false;
  bool audio_ended_ = false;
};

}  // namespace

LiveChannelTasks::LiveChannelTasks(LiveChannelDeps deps) : deps_(std::move(deps)) {
  required(deps_.keys, "the real-time service's keys");
}

void LiveChannelTasks::run_transcription_channel(CallApp app, std::shared_ptr<CallSession> session,
                                                 SpeakerSide side, AudioQueueReceiver audio) {
  if (!session) return;
  // Works on a copy, so filling in the default pauses leaves deps_ unchanged for other channels,
  // and the pauses follow this call's clock.
  LiveChannelDeps deps = deps_;
  if (!deps.pauses) deps.pauses = std::make_shared<ClockRetryPauses>(*app.clock);
  LiveChannel channel(deps, std::move(app), session, side, std::move(audio));
  channel.run();
}

}  // namespace tv::call
