/*
 * Streams one dictation to a speech service over a WebSocket and hands its final text to whoever
 * holds the returned result. open() puts a new audio channel in the shared feed slot, starts a
 * session thread and returns a receiver at once. The session takes a key, connects, sends the
 * configuration first, then alternates between sending queued audio and reading one reply. Closing
 * the channel makes it send an empty text message that ends the audio. Session and receiver share
 * a OneShot: the outcome travels one way through it, the request to stop the other way.
 */
#include "dictation/live_session.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "build_config.h"
#include "net/websocket_client.h"
#include "runtime/log.h"
#include "runtime/required.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace tv::dictation {

namespace {

using namespace std::chrono;
using json::Json;

// Compact output on one line. The replace handler turns invalid UTF-8 into the replacement
// character, where the library's default would throw out of the session.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Json context_terms(const std::vector<std::string>& words) {
  Json terms = Json::array();
  for (const auto& w : words) {
    const std::string_view t = text::trim_white_space(w);
    if (!t.empty()) terms.push_back(std::string(t));
  }
  return terms;
}

// Leaves `out` untouched when it returns false. A marker needs both brackets: "<end>" is skipped,
// while a spoken "<" counts as text because its last character is not '>'. The empty check comes
// first since front() needs a character.
bool counted_text(const Json& token, std::string& out) {
  if (!token.is_object()) return false;
  auto text = token.find("text");
  if (text == token.end() || !text->is_string()) return false;
  const auto& s = text->get_ref<const std::string&>();
  if (s.empty() || (s.front() == '<' && s.back() == '>')) return false;
  out = s;
  return true;
}

// Strict about the type: a missing flag, or "yes" as a string, makes the token partial.
bool is_final(const Json& token) {
  if (!token.is_object()) return false;
  auto f = token.find("is_final");
  return f != token.end() && f->is_boolean() && f->get<bool>();
}

std::string fold(const Json& tokens, bool finals) {
  std::string out;
  if (!tokens.is_array()) return out;
  for (const auto& t : tokens) {
    std::string text;
    // A non-object such as 7 passes the first test when partials are wanted; counted_text then
    // rejects it.
    if (is_final(t) == finals && counted_text(t, text)) out += text;
  }
  return out;
}

// The one-shot result channel: the session sends once, the delivery task
// waits; dropping the receiver tells the session that nobody waits.
struct OneShot {
  // Guards `value` and `receiver_gone`; the stop source does its own locking.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<LiveOutcome> value;
  bool receiver_gone = false;
  std::stop_source abandon;
};

class OneShotReceiver final : public LiveResult {
 public:
  OneShotReceiver(std::shared_ptr<OneShot> shot, const Clock& clock)
      : shot_(std::move(shot)), clock_(clock) {}
  ~OneShotReceiver() override {
    {
      std::lock_guard lock(shot_->mu);
      shot_->receiver_gone = true;
    }
    // Runs registered stop callbacks on this thread, so it comes after the lock is released.
    shot_->abandon.request_stop();
  }
  // Looks for a value before the deadline, so an outcome already there is returned even when the
  // call comes late. It returns a copy, and a second call gives the same outcome.
  LiveOutcome wait_until(SteadyTime deadline) override {
    std::unique_lock lock(shot_->mu);
    for (;;) {
      if (shot_->value) return *shot_->value;
      if (clock_.now() >= deadline) return LiveTimedOut{};
      auto slice = clock_.real_wait_slice(deadline);
      // The cap of 50 ms makes the loop read clock_ again regularly, since nothing notifies this
      // variable when the deadline passes.
      shot_->cv.wait_for(lock, std::min<nanoseconds>(slice, milliseconds(50)));
    }
  }

 private:
  std::shared_ptr<OneShot> shot_;
  const Clock& clock_;
};

// Stays out of the OneShot. If the owner stops a session while a receiver still waits, that
// receiver runs to its deadline and gets LiveTimedOut.
struct Abandoned {};
using SessionEnd = std::variant<LiveText, LiveError, Abandoned>;

// Holds copies and shared pointers because its thread works on after open() has returned. The
// clock is a plain pointer and has to outlive the thread.
struct Session {
  std::shared_ptr<const LiveSessionEnv> env;
  std::shared_ptr<DetachedTasks> tasks;
  const Clock* clock;
  std::uint64_t rec;
  std::string api_base;
  std::string token;
  std::string language;
  std::vector<std::string> custom_words;
  std::shared_ptr<AudioFeedChannel> audio;
  SteadyTime started_at;

  std::string tag() const { return "[rec #" + std::to_string(rec) + "] "; }
  void log(const std::string& line) const {
    if (env->log) env->log(line);
  }
  long long ms_since(SteadyTime t) const {
    return duration_cast<milliseconds>(clock->now() - t).count();
  }

  SessionEnd run(std::stop_token stop) {
    // 1-2. The key, and the next one fetched in the background.
    std::optional<std::string> key = env->keys ? env->keys->take() : std::nullopt;
    const SttKeyFetch& fetch = env->fetch_key;
    if (!key) {
      auto fetched = fetch(api_base, token);
      if (!fetched) return LiveError{fetched.error()};
      key = std::move(*fetched);
    }
    // Started before connecting, so the next key can arrive while this dictation streams. The
    // lambda copies what it needs, because it may still run after this session has ended.
    if (env->keys) {
      auto keys = env->keys;
      auto log_fn = env->log;
      auto run_prefetch = [keys, fetch, api = api_base, tok = token, log_fn] {
        prefetch_stt_key(*keys, fetch, api, tok, log_fn);
      };
      if (env->post_task)
        env->post_task(run_prefetch);
      else
        tasks->spawn("stt-key-prefetch", [run_prefetch](std::stop_token) { run_prefetch(); });
    }
    // The key request above takes no stop token, so an abandonment during it is noticed here,
    // before a connection is opened.
    if (stop.stop_requested()) return Abandoned{};

    // 3-4. The connection; the key travels only in this header.
    if (!usable_in_header(*key)) return LiveError{"bad key"};
    ws::ConnectOptions opts;
    opts.url = env->endpoint.empty() ? std::string(build::kSonioxUrl) : env->endpoint;
    opts.headers.push_back(http::Header{"Authorization", "Bearer " + *key, true});
    opts.timeout = env->connect_timeout;
    opts.clock = clock;
    opts.ca_pem = env->ca_pem;
    opts.stop = stop;
    // Parsed here just for its error, which is then reported without the "connect: " prefix.
    if (auto target = ws::parse_ws_url(opts.url); !target) return LiveError{target.error()};
    auto connected = ws::WebSocketClient::connect(opts);
    if (auto* e = std::get_if<ws::ConnectError>(&connected)) {
      if (e->cancelled) return Abandoned{};
      if (e->timed_out)
        return LiveError{"connect: timed out after " +
                         std::to_string(duration_cast<seconds>(env->connect_timeout).count()) +
                         "s"};
      return LiveError{"connect: " + e->text};
    }
    auto client = std::move(std::get<std::unique_ptr<ws::WebSocketClient>>(connected));
    log(tag() + "soniox connected in " + std::to_string(ms_since(started_at)) + "ms");

    // 5. The configuration. Every send ends at the connection's end, at its
    // deadline, or when nobody waits any more, so a server that closes at
    // once or stops reading hands the dictation to the upload.
    auto failed = [&](const Status& st) -> SessionEnd {
      // A stop also makes a pending send fail, so it is asked first; otherwise an abandoned
      // session would report an error.
      if (stop.stop_requested()) return Abandoned{};
      return LiveError{st.error()};
    };
    if (auto st = client->send_text(build_stt_config(rec, language, custom_words), stop); !st)
      return failed(st);
    std::string final_text;
    bool audio_open = true;
    std::optional<SteadyTime> released_at;
    auto incoming = client->incoming();

    // Joins all queued chunks into one frame. Audio spoken during the handshake waits in the
    // channel and leaves together: two chunks of 320 samples become one frame of 1280 bytes.
    auto drain = [&] {
      std::vector<float> joined;
      while (auto chunk = audio->try_recv())
        joined.insert(joined.end(), chunk->begin(), chunk->end());
      return joined;
    };
    // 6. Audio out, replies in.
    for (;;) {
      if (stop.stop_requested()) return Abandoned{};
      if (audio_open) {
        std::vector<float> joined = drain();
        // A last chunk and the close can both arrive after the first drain. Asking closed() first
        // and then draining again keeps the end message from overtaking that chunk.
        if (joined.empty() && audio->closed()) {
          joined = drain();  // nothing can arrive once the feed is closed
          if (joined.empty()) {
            audio_open = false;
            released_at = clock->now();
            // The empty text message tells the service that the audio is over. With audio_open now
            // false it is sent once.
            if (auto st = client->send_text("", stop); !st) return failed(st);
          }
        }
        if (!joined.empty())
          if (auto st = client->send_binary(encode_pcm_s16le(joined), stop); !st) return failed(st);
      }
      // A short wait while audio flows, because new samples go out only between receives; 100 ms
      // once the audio has ended. This is real time, not the session's clock.
      auto msg =
          incoming->recv_until(steady_clock::now() + milliseconds(audio_open ? 10 : 100), stop);
      if (!msg) continue;
      if (std::holds_alternative<ws::StreamEnded>(*msg))
        return LiveError{"connection closed early"};
      if (auto* e = std::get_if<ws::TransportError>(&*msg)) return LiveError{e->text};
      auto* text = std::get_if<ws::TextMessage>(&*msg);
      if (!text) continue;

      // 7. One reply.
      auto parsed = json::parse_strict(text->data);
      if (!parsed) return LiveError{parsed.error()};
      const Json& reply = *parsed;
      if (reply.is_object()) {
        auto em = reply.find("error_message");
        if (em != reply.end() && em->is_string()) {
          auto code = reply.find("error_code");
          // The code is printed as JSON, so a string keeps its quotes: "quota" with the message
          // "over" gives soniox "quota": over.
          const std::string code_text = code == reply.end() ? "null" : dump(*code);
          return LiveError{"soniox " + outside_text(code_text) + ": " +
                           outside_text(em->get_ref<const std::string&>())};
        }
      }
      Json tokens = Json::array();
      if (reply.is_object()) {
        auto t = reply.find("tokens");
        if (t != reply.end() && t->is_array()) tokens = *t;
      }
      // Final words add up across replies, while the partial text is rebuilt from each one. "Hel"
      // final with "lo" partial, then "lo" final, gives "Hello" and not "Hellolo".
      final_text += fold(tokens, true);
      const std::string partial = fold(tokens, false);
      if (env->preview)
        env->preview->update_text(final_text, partial, released_at ? "finishing" : "listening");
      if (reply.is_object()) {
        auto f = reply.find("finished");
        // Ends the session even before the audio is released; there is then no release time to
        // measure from, and the latency line is left out.
        if (f != reply.end() && f->is_boolean() && f->get<bool>()) {
          if (released_at)
            log(tag() + "soniox final words " + std::to_string(ms_since(*released_at)) +
                "ms after release");
          // Dropping the client ends the connection; the text need not wait for that.
          return LiveText{std::string(text::trim_white_space(final_text))};
        }
      }
    }
  }
};

}  // namespace

std::optional<std::string> build_stt_context_json(const std::vector<std::string>& custom_words) {
  Json terms = context_terms(custom_words);
  if (terms.empty()) return std::nullopt;
  Json o = Json::object();
  o["terms"] = std::move(terms);
  return dump(o);
}

std::string build_stt_config(std::uint64_t rec_number, const std::string& language,
                             const std::vector<std::string>& custom_words) {
  // The assignments follow the byte order that the header promises, so a new key belongs at its
  // sorted place.
  Json o = Json::object();
  o["audio_format"] = "pcm_s16le";
  o["client_reference_id"] = "dictation-" + std::to_string(rec_number);
  Json terms = context_terms(custom_words);
  if (!terms.empty()) o["context"] = Json{{"terms", std::move(terms)}};
  // The comparison is exact: "auto" sends no hint, but "Auto" is passed on as one.
  if (!language.empty() && language != "auto") o["language_hints"] = Json::array({language});
  o["model"] = "stt-rt-v5";
  o["num_channels"] = 1;
  o["sample_rate"] = 16000;
  return dump(o);
}

std::string final_token_text(std::string_view tokens_json) {
  auto j = json::parse_strict(tokens_json);
  return j ? fold(*j, true) : std::string();
}

std::string partial_token_text(std::string_view tokens_json) {
  auto j = json::parse_strict(tokens_json);
  return j ? fold(*j, false) : std::string();
}

std::string encode_pcm_s16le(const std::vector<float>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (float s : samples) {
    // A sample that is not a number (a broken driver) becomes silence.
    float c = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f);
    // 1.0 becomes 32767 and -1.0 becomes -32767, so -32768 is not produced. -0.5 gives -16383.5,
    // cut to -16383.
    float scaled = std::clamp(c * 32767.0f, -32768.0f, 32767.0f);
    auto v = static_cast<std::int16_t>(scaled);  // truncates toward zero
    // Splitting the unsigned form yields the two's complement bytes: -32767 is 0x8001 and goes out
    // as 01 80.
    auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

SonioxLiveTranscription::SonioxLiveTranscription(LiveSessionEnv env) : env_(std::move(env)) {
  required(env_.clock, "the live transcription's clock");
  required(env_.feed, "the capture's feed slot");
  required(env_.fetch_key, "the real-time key request");
  // The next key waits in a cache of the live transcription's own unless one is shared.
  if (!env_.keys) env_.keys = std::make_shared<SttKeyCache>(*env_.clock);
  // Copied after the key cache is filled in, so prefetch() and the sessions use the same cache.
  shared_env_ = std::make_shared<const LiveSessionEnv>(env_);
}

// Sessions hold tasks_ as well, so letting go of this member alone need not end their threads.
SonioxLiveTranscription::~SonioxLiveTranscription() { tasks_->stop(); }

std::unique_ptr<LiveResult> SonioxLiveTranscription::open(
    std::uint64_t rec_number, const std::string& api_url, const std::string& token,
    const std::string& language, const std::vector<std::string>& custom_words) {
  const Clock& clock = *env_.clock;
  auto channel = make_audio_feed_channel();
  {
    // The channel is in place before the thread starts, so samples that arrive during the key
    // request and handshake are queued for this session.
    std::lock_guard lock(env_.feed->mu);
    if (env_.feed->value) env_.feed->value->close();  // an older session's audio ends
    env_.feed->value = channel;
  }
  auto shot = std::make_shared<OneShot>();
  auto session = std::make_shared<Session>(Session{shared_env_,
                                                   tasks_,
                                                   &clock,
                                                   rec_number,
                                                   api_url,
                                                   token,
                                                   language,
                                                   custom_words,
                                                   channel,
                                                   {}});
  tasks_->spawn("soniox-session", [session, shot](std::stop_token stop) {
    // The owner's stop abandons the session like a dropped receiver.
    std::stop_callback link(stop, [shot] { shot->abandon.request_stop(); });
    // Set on the session's own thread, so the logged connect time includes an inline key request
    // but not the thread's start.
    session->started_at = session->clock->now();
    SessionEnd end = session->run(shot->abandon.get_token());
    std::lock_guard lock(shot->mu);
    // Decided under the lock that the receiver's destructor takes. A text or error that nobody can
    // collect is dropped silently; an abandoned session leaves a log line.
    if (std::holds_alternative<Abandoned>(end) || (shot->receiver_gone && !shot->value)) {
      if (std::holds_alternative<Abandoned>(end))
        session->log(session->tag() + "soniox stream dropped after " +
                     std::to_string(session->ms_since(session->started_at)) + "ms: nobody waiting");
      return;
    }
    if (auto* t = std::get_if<LiveText>(&end))
      shot->value = *t;
    else
      shot->value = std::get<LiveError>(end);
    shot->cv.notify_all();
  });
  return std::make_unique<OneShotReceiver>(shot, clock);
}

void SonioxLiveTranscription::close_audio_feed() {
  std::shared_ptr<AudioFeedChannel> taken;
  {
    // Taking the channel out under the lock leaves the slot empty, so a second call does nothing.
    // The session sees the close and sends its end message.
    std::lock_guard lock(env_.feed->mu);
    taken = std::move(env_.feed->value);
    env_.feed->value.reset();
  }
  if (taken) taken->close();
}

void SonioxLiveTranscription::prefetch(const std::string& api_url, const std::string& token) {
  const SttKeyFetch& fetch = env_.fetch_key;
  auto keys = env_.keys;
  auto log = env_.log;
  // Captures copies rather than `this`, since post_task may run the job later.
  auto job = [keys, fetch, api_url, token, log] {
    prefetch_stt_key(*keys, fetch, api_url, token, log);
  };
  if (env_.post_task)
    env_.post_task(job);
  else
    tasks_->spawn("stt-key-prefetch", [job](std::stop_token) { job(); });
}

}  // namespace tv::dictation
