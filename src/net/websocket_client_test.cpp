/*
 * Exercises the client against a scripted fake server that runs in the same process. A typical
 * test gives the fake a script, connects with options that trust the fake's own authority, then
 * checks both what the client reports and what the fake recorded. Waits carry a time limit, so a
 * hang shows up as a failure. The last two tests cover peers that stall, close early or flood,
 * where every send and the stream itself must still end.
 */
#include "net/websocket_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_soniox/bad_certificates.h"
#include "fake_soniox/fake_soniox.h"
#include "support/sanitizer_time.h"

namespace tv::ws {
namespace {

using testing::FakeSoniox;
using testing::HostileScripts;
using testing::SonioxScript;

// Trusts the fake's authority alone, so a successful connection also proves that the chain was
// verified against it.
ConnectOptions options_for(const FakeSoniox& fake, std::string key = "temp-key-1") {
  ConnectOptions o;
  o.url = fake.url();
  o.headers.push_back(http::Header{"Authorization", "Bearer " + key, true});
  o.ca_pem = fake.ca_pem();
  return o;
}

// ADD_FAILURE records the error but does not stop the test, since fatal assertions need a void
// function. Callers must therefore check the result for null before using it.
std::unique_ptr<WebSocketClient> must_connect(const ConnectOptions& o) {
  auto r = WebSocketClient::connect(o);
  if (auto* e = std::get_if<ConnectError>(&r)) ADD_FAILURE() << e->text;
  auto* c = std::get_if<std::unique_ptr<WebSocketClient>>(&r);
  return c ? std::move(*c) : nullptr;
}

TEST(WebSocketClient, TlsExchangeCarriesHeaderFramesAndReplies) {
  FakeSoniox fake;
  SonioxScript script;
  script.after_config = {FakeSoniox::tokens_reply({{"hi", false}})};
  fake.set_script(script);
  auto c = must_connect(options_for(fake));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send_text("{\"a\":1}"));
  // The length is given because the bytes include NUL, at which a plain C string would end.
  ASSERT_TRUE(c->send_binary(std::string("\x01\x00\x02\x00", 4)));
  // An empty text is still a frame of its own, and the fake must record it as the third.
  ASSERT_TRUE(c->send_text(""));
  auto in = c->incoming();
  auto first = in->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(first);
  ASSERT_TRUE(std::holds_alternative<TextMessage>(*first));
  EXPECT_EQ(std::get<TextMessage>(*first).data, FakeSoniox::tokens_reply({{"hi", false}}));
  auto second = in->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(second && std::holds_alternative<TextMessage>(*second));
  c->close();
  // Waits until the fake has seen the connection end, so the record read below is complete.
  ASSERT_TRUE(fake.wait_ended(0));
  auto conns = fake.connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].target, "/transcribe-websocket");
  EXPECT_EQ(conns[0].header("Authorization"), "Bearer temp-key-1");
  ASSERT_EQ(conns[0].frames.size(), 3u);
  EXPECT_EQ(conns[0].frames[0].data, "{\"a\":1}");
  EXPECT_FALSE(conns[0].frames[1].text);
  EXPECT_EQ(conns[0].frames[1].data, std::string("\x01\x00\x02\x00", 4));
  EXPECT_TRUE(conns[0].frames[2].text);
  EXPECT_EQ(conns[0].frames[2].data, "");
}

TEST(WebSocketClient, RefusesACertificateOfAnotherAuthority) {
  FakeSoniox fake;
  auto o = options_for(fake);
  // A valid authority, but not the one that signed the fake's certificate, so the chain cannot be
  // verified.
  o.ca_pem = testing::make_test_certificates("Some Other Authority").ca_pem;
  auto r = WebSocketClient::connect(o);
  ASSERT_TRUE(std::holds_alternative<ConnectError>(r));
  // connect_failed puts the step's name before the error, so "tls" shows that the opening stopped
  // there and not at the connect or the WebSocket handshake.
  EXPECT_NE(std::get<ConnectError>(r).text.find("tls"), std::string::npos)
      << std::get<ConnectError>(r).text;
  // Nothing of the handshake reached the server.
  for (const auto& c : fake.connections()) EXPECT_TRUE(c.headers.empty());
}

TEST(WebSocketClient, RefusesSelfSignedExpiredAndOtherHostCertificates) {
  for (auto kind : {testing::BadCertificate::SelfSigned, testing::BadCertificate::Expired,
                    testing::BadCertificate::OtherHost}) {
    // A new server for each kind, so the connections checked below belong to this case alone.
    FakeSoniox fake(testing::make_bad_certificates(kind));
    auto r = WebSocketClient::connect(options_for(fake));
    ASSERT_TRUE(std::holds_alternative<ConnectError>(r)) << static_cast<int>(kind);
    EXPECT_NE(std::get<ConnectError>(r).text.find("tls"), std::string::npos)
        << std::get<ConnectError>(r).text;
    for (const auto& c : fake.connections()) EXPECT_TRUE(c.headers.empty());
  }
}

TEST(WebSocketClient, RefusesTheSystemTrustForATestAuthority) {
  FakeSoniox fake;
  auto o = options_for(fake);
  // Without PEM text the client loads the system's trust paths, where the fake's authority is not
  // found.
  o.ca_pem.reset();
  EXPECT_TRUE(std::holds_alternative<ConnectError>(WebSocketClient::connect(o)));
}

TEST(WebSocketClient, HandshakeTimeoutAndCloseWhilePending) {
  FakeSoniox fake;
  SonioxScript script;
  // The server answers after 1500 ms while the first client allows 300 ms, so the timeout must
  // come first.
  script.handshake_delay = std::chrono::milliseconds(1500);
  fake.set_script(script);
  auto o = options_for(fake);
  o.timeout = std::chrono::milliseconds(300);
  auto r = WebSocketClient::connect(o);
  ASSERT_TRUE(std::holds_alternative<ConnectError>(r));
  EXPECT_TRUE(std::get<ConnectError>(r).timed_out);

  // A stop while the handshake is pending: cancelled, and no frame was written.
  std::stop_source stop;
  // Ten seconds puts the timeout out of reach, so only the stop can end this attempt before the
  // server's late answer.
  o.timeout = std::chrono::seconds(10);
  o.stop = stop.get_token();
  std::thread canceller([&] {
    // The timed-out attempt was connection 0, so this one is number 1. Waiting for it, and then
    // 100 ms more, puts the stop inside the pending handshake.
    fake.wait_for(1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  auto r2 = WebSocketClient::connect(o);
  // Joined before the assertions: a failing one returns from the test, and destroying a thread
  // that is still joinable would end the process.
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<ConnectError>(r2));
  EXPECT_TRUE(std::get<ConnectError>(r2).cancelled);
  ASSERT_TRUE(fake.wait_ended(1));
  EXPECT_TRUE(fake.connections()[1].frames.empty());
}

TEST(WebSocketClient, RepliesAfterOurCloseAreDropped) {
  FakeSoniox fake;
  SonioxScript script;
  script.after_end = {FakeSoniox::tokens_reply({{"late", true}}, true)};
  // The reply is held back for 200 ms so that close() starts first. The 500 ms wait below is long
  // enough for it to have arrived had it been let through.
  script.end_delay = std::chrono::milliseconds(200);
  fake.set_script(script);
  auto c = must_connect(options_for(fake));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send_text("{}"));
  ASSERT_TRUE(c->send_text(""));
  c->close();
  auto in = c->incoming();
  auto next = in->recv_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
  // Our own close puts no StreamEnded into the channel, so nothing at all may come.
  EXPECT_FALSE(next.has_value());
  EXPECT_FALSE(c->send_text("x"));
}

TEST(WebSocketClient, PeerCloseEndsTheStream) {
  FakeSoniox fake;
  SonioxScript script;
  script.after_end = {};
  // The server sends no reply before it closes, so the end must be the first thing in the channel.
  script.answer_end_with_finished = false;
  script.close_after_end = true;
  fake.set_script(script);
  auto c = must_connect(options_for(fake));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send_text("{}"));
  ASSERT_TRUE(c->send_text(""));
  auto next = c->incoming()->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(next);
  EXPECT_TRUE(std::holds_alternative<StreamEnded>(*next));
}

TEST(WebSocketClient, PlainWsOnlyToLoopbackInATestBuild) {
  FakeSoniox fake(false);
  ConnectOptions o;
  o.url = fake.url();
  // An ordinary build refuses the fake's plain address, so the connection is tried only where the
  // build allows it.
  if (http::plain_loopback_http_allowed()) {
    auto c = must_connect(o);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->send_text("{}"));
  }
  // Refused in both kinds of build, as the host is not loopback; the next address is loopback but
  // has the wrong scheme.
  EXPECT_FALSE(parse_ws_url("ws://example.com/x"));
  EXPECT_FALSE(parse_ws_url("http://127.0.0.1/x"));
  auto t = parse_ws_url("wss://stt-rt.example.com/transcribe-websocket");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->port, "443");
  EXPECT_EQ(t->path, "/transcribe-websocket");
}

// The call engine's frames: keepalive, finalize (answered with "<fin>"), end of audio.
TEST(WebSocketClient, CallProtocolFramesReachTheFake) {
  FakeSoniox fake;
  auto c = must_connect(options_for(fake));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->send_text(R"({"audio_format":"pcm_s16le"})"));
  ASSERT_TRUE(c->send_text(R"({"type":"keepalive"})"));
  ASSERT_TRUE(c->send_text(R"({"type":"finalize"})"));
  auto reply =
      c->incoming()->recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  // This is the first message received, which also shows that the keepalive got no reply of its
  // own.
  ASSERT_TRUE(reply && std::holds_alternative<TextMessage>(*reply));
  EXPECT_EQ(std::get<TextMessage>(*reply).data, FakeSoniox::tokens_reply({{"<fin>", true}}));
  // Frames are recorded on the server's side, so the test waits for all three before it looks at
  // the second.
  ASSERT_TRUE(fake.wait_for(0, 3));
  EXPECT_EQ(fake.connections()[0].frames[1].data, R"({"type":"keepalive"})");
}

TEST(WebSocketClient, RefusesHeaderValuesWithLineBreaks) {
  ConnectOptions o;
  // The address itself is valid, so the only reason to refuse is the header. The exact error text
  // shows that this happened before any connection was tried.
  o.url = "wss://127.0.0.1:1/transcribe-websocket";
  o.headers.push_back(http::Header{"Authorization", "Bearer a\r\nX: y", true});
  auto r = WebSocketClient::connect(o);
  ASSERT_TRUE(std::holds_alternative<ConnectError>(r));
  EXPECT_EQ(std::get<ConnectError>(r).text, "bad header value");
}

// Servers that close at once or stop reading: no send or wait of the
// client outlives the connection. Sends go out until one fails; a stall
// ends at the deadline (on the manual clock) or at the caller's stop, and
// the stream then ends with the reason; a close ends the stream at once.
TEST(WebSocketClient, HostileServersEndEverySendAndTheStream) {
  // What the waiting loop does while the sender runs: nothing, move the manual clock on, or
  // request a stop.
  enum class Push { Nothing, AdvanceClock, Stop };
  struct Case {
    const char* name;
    SonioxScript script;
    Push push;
    // Left empty where the peer closes, because the text then depends on whether the close is
    // noticed before the send, during it or by the write itself.
    std::string send_error;  // of the first failed send
    bool stream_ended;       // StreamEnded, else TransportError with send_error
  };
  // The cases copy their scripts from this object through the references below.
  const HostileScripts hostile;
  const SonioxScript& closes = hostile.closes;
  const SonioxScript& closes_then_silent = hostile.closes_then_silent;
  const SonioxScript& silent = hostile.silent;
  const Case cases[] = {
      {"close frame, close finished", closes, Push::Nothing, "", true},
      {"close frame, then nothing", closes_then_silent, Push::Nothing, "", true},
      {"never reads: deadline", silent, Push::AdvanceClock, "send timed out", false},
      {"never reads: stop", silent, Push::Stop, "send cancelled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSoniox fake;
    fake.set_script(c.script);
    // Declared before the client, which keeps a reference to it and so must be destroyed first.
    ManualClock clock;
    auto o = options_for(fake);
    o.clock = &clock;
    auto client = must_connect(o);
    ASSERT_TRUE(client);
    std::stop_source stop;
    std::atomic<bool> done{false};
    auto sender = std::async(std::launch::async, [&] {
      // 256 KiB frames, as many as go (a close may let a few pass first).
      const std::string frame(256u << 10, 'a');
      Status st;
      // Stops at the first failed send. A thousand frames of 256 KiB are 250 MiB, meant to be far
      // more than the socket buffers take from a peer that does not read.
      for (int i = 0; i < 1000 && st; ++i) st = client->send_binary(frame, stop.get_token());
      done = true;
      return st;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < limit) {
      // One second of manual time per round of about 5 ms, so the five-second send deadline passes
      // after a handful of rounds.
      if (c.push == Push::AdvanceClock) clock.advance(std::chrono::seconds(1));
      if (c.push == Push::Stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the sends stall
        stop.request_stop();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Checked before get(), which would block for as long as the send does.
    ASSERT_TRUE(done) << "a send still hangs";
    const Status st = sender.get();
    ASSERT_FALSE(st);
    if (!c.send_error.empty()) {
      EXPECT_EQ(st.error(), c.send_error);
    }
    // The stream's last message tells how it ended, and nothing blocks after it.
    std::optional<Incoming> last;
    while (auto m = client->incoming()->recv_until(clock.now(), {}, clock)) last = std::move(m);
    // The loop above uses the current manual time as its deadline, so it takes only what is
    // already queued. The end must thus be in the channel by the time the failed send has
    // returned.
    ASSERT_TRUE(last);
    if (c.stream_ended) {
      EXPECT_TRUE(std::holds_alternative<StreamEnded>(*last));
    } else {
      ASSERT_TRUE(std::holds_alternative<TransportError>(*last));
      EXPECT_EQ(std::get<TransportError>(*last).text, c.send_error);
    }
    const auto t0 = std::chrono::steady_clock::now();
    // The connection is already over, so this send, the close and the destructor together must
    // stay under 1500 ms without waiting for the peer.
    EXPECT_FALSE(client->send_text("after the end"));
    client->close();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  }
}

// A peer that sends 15 MB frames faster than they are taken: the messages
// held unread never pass the bound; past it the connection is dropped and
// the stream ends with the reason.
TEST(WebSocketClient, AFloodOfLargeFramesIsBoundedByUnreadBytes) {
  FakeSoniox fake;
  fake.set_script(HostileScripts().flood);
  auto o = options_for(fake);
  // Leaves room for two frames of 15,000,000 bytes but not for a third, which would make
  // 45,000,000.
  o.max_unread_bytes = 32'000'000;
  auto client = must_connect(o);
  ASSERT_TRUE(client);
  std::vector<Incoming> held;  // kept, so each still counts as unread
  std::size_t held_bytes = 0;
  const auto limit =
      std::chrono::steady_clock::now() + tv::testing::stretched(std::chrono::seconds(20));
  while (std::chrono::steady_clock::now() < limit) {
    auto m = client->incoming()->recv_until(std::chrono::steady_clock::now() +
                                            tv::testing::stretched(std::chrono::seconds(5)));
    // An empty result would mean that the stream went quiet without saying how it ended.
    ASSERT_TRUE(m);
    if (auto* t = std::get_if<TextMessage>(&*m)) held_bytes += t->data.size();
    // Read before the message is moved into held.
    const bool text = std::holds_alternative<TextMessage>(*m);
    held.push_back(std::move(*m));
    if (!text) break;
    // A loose limit of three frames that stops a runaway loop early; the exact amount is checked
    // after the end.
    ASSERT_LE(held_bytes, 3u * 15'000'000u) << "the bound did not hold";
  }
  ASSERT_FALSE(held.empty());
  ASSERT_TRUE(std::holds_alternative<TransportError>(held.back()));
  EXPECT_EQ(std::get<TransportError>(held.back()).text, "too much unread data");
  EXPECT_LE(held_bytes, o.max_unread_bytes);
  // Exactly two frames were handed out: the bound was used as far as it goes, and the third was
  // dropped whole.
  EXPECT_EQ(held_bytes, 2u * 15'000'000u);
  EXPECT_FALSE(client->send_text("{}"));
  // The fake sees the connection end while the client object is still alive, so the drop came from
  // the bound and not from the destructor.
  EXPECT_TRUE(fake.wait_ended(0));
}

}  // namespace
}  // namespace tv::ws
