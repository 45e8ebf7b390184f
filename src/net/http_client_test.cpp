/*
 * Runs the HTTP client over real loopback connections against a FakeService living in the same
 * process. A typical test scripts replies by method and path with on(), sends through a client
 * from make_client, then checks both ends: the Reply the caller got and the requests the fake
 * recorded. Because send blocks, the recorded order is the order of sending. The fakes answer over
 * plain http, so the suite needs a build that permits this for loopback hosts. The program stop is
 * the one piece of process-wide state touched here, and the test that sets it must clear it again.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "fake_service/fake_service.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::http {
namespace {

using std::chrono::milliseconds;
using testing::FakeReply;
using testing::FakeService;
using testing::Stall;

// The timeout covers a whole request, redirects included, so a hung exchange fails its test after
// 5 s by default. X-Client is the marker by which tests see whether a default header was sent,
// replaced by a request's own, or kept across a redirect.
Client make_client(milliseconds timeout = milliseconds(5000)) {
  auto c = ClientBuilder().default_header("X-Client", "desktop").timeout(timeout).build();
  EXPECT_TRUE(c.ok());
  return *c;
}

Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

TEST(HttpClient, SendsMethodsHeadersAndBodies) {
  FakeService fake;
  fake.on("POST", "/p", FakeReply::json(201, R"({"ok":true})"));
  fake.on("DELETE", "/d", FakeReply::json(204, ""));
  fake.on("PUT", "/u", FakeReply::json(200, "{}"));
  Client client = make_client();

  Request post = get(fake.base_url() + "/p?x=1");
  post.method = "POST";
  post.body = R"({"a":1})";
  post.headers = {{"Content-Type", "application/json"}, {"X-Client", "override"}};
  Reply r = client.send(post);
  ASSERT_EQ(r.outcome, Outcome::Complete) << r.error;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(r.header("content-type"), "application/json");

  Request del = get(fake.base_url() + "/d");
  del.method = "DELETE";
  EXPECT_EQ(client.send(del).status, 204);

  Request put = get(fake.base_url() + "/u");
  put.method = "PUT";
  const std::string payload(100'000, 'z');
  std::size_t offset = 0;
  // Hands out the payload from where the last read stopped and answers 0 once nothing is left,
  // which ends the body. With a buffer of 65,536 bytes the reads would give 65,536, then 34,464,
  // then 0. Capturing by reference works because send does not return before the exchange is over.
  put.body_source = [&](char* buf, std::size_t cap) {
    const std::size_t n = std::min(cap, payload.size() - offset);
    std::memcpy(buf, payload.data() + offset, n);
    offset += n;
    return n;
  };
  // Declares the length up front; without it the streamed body would go out chunked.
  put.body_size = payload.size();
  std::uint64_t last_uploaded = 0;
  // Each call overwrites the last value, so the check after the send holds only if the final
  // report counts all 100,000 bytes.
  put.on_progress = [&](const Progress& p) { last_uploaded = p.uploaded; };
  EXPECT_EQ(client.send(put).status, 200);
  EXPECT_EQ(last_uploaded, payload.size());

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/p?x=1");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].header("X-Client"), "override");  // a request header replaces the default
  EXPECT_EQ(reqs[1].method, "DELETE");
  EXPECT_EQ(reqs[1].header("X-Client"), "desktop");
  EXPECT_TRUE(reqs[1].body.empty());
  EXPECT_EQ(reqs[2].method, "PUT");
  EXPECT_EQ(reqs[2].body, payload);
}

TEST(HttpClient, SendsMultipartPartsAndStreamsReplies) {
  testing::TempDir dir;
  testing::write_text(dir / "clip.ogg", "OggS-bytes");
  FakeService fake;
  fake.on("POST", "/upload", FakeReply::json(200, std::string(50'000, 'r')));
  Request up = get(fake.base_url() + "/upload");
  up.method = "POST";
  // The fields go in declaration order: name, data, file, filename, content type, source, source
  // size. The first part takes its bytes from data and has no filename attribute; the second
  // leaves data empty and is read from the file on disk.
  up.multipart = {{"meta", R"({"id":"a"})", std::nullopt, "", "application/json", {}, 0},
                  {"audio", "", dir / "clip.ogg", "clip.ogg", "audio/ogg", {}, 0}};
  std::string streamed;
  up.body_sink = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  Reply r = make_client().send(up);
  ASSERT_EQ(r.outcome, Outcome::Complete) << r.error;
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(streamed, std::string(50'000, 'r'));

  const auto req = fake.requests().at(0);
  ASSERT_EQ(req.parts.size(), 2u);
  // Keyed by name so that the checks do not depend on the order of the parts. A missing part would
  // show up as an empty entry and fail its content check.
  std::map<std::string, testing::RecordedPart> parts;
  for (const auto& p : req.parts) parts[p.name] = p;
  EXPECT_EQ(parts["meta"].content, R"({"id":"a"})");
  EXPECT_EQ(parts["meta"].content_type, "application/json");
  EXPECT_EQ(parts["audio"].content, "OggS-bytes");
  EXPECT_EQ(parts["audio"].filename, "clip.ogg");
  EXPECT_EQ(parts["audio"].content_type, "audio/ogg");
}

TEST(HttpClient, TellsNoReplyCompleteAndBrokenBodyApart) {
  FakeService fake;
  // The three faults differ in how far the reply gets. A stall before the headers leaves no status
  // (NoReply, 0), while a stall or a cut inside the body comes after the 200 has arrived (BadBody,
  // 200).
  FakeReply slow;
  slow.stall = Stall::BeforeHeaders;
  FakeReply hang_in_body = FakeReply::json(200, R"({"data":[1,2,3,4,5,6,7,8]})");
  hang_in_body.stall = Stall::InBody;
  FakeReply cut = FakeReply::json(200, R"({"data":[1,2,3,4,5,6,7,8]})");
  cut.cut_body_after = 5;
  fake.on("GET", "/ok", FakeReply::json(500, "oops"));
  fake.on("GET", "/slow", slow);
  fake.on("GET", "/hang", hang_in_body);
  fake.on("GET", "/cut", cut);
  // Starts a fake only to learn a port number, then gives it up at the end of the inner scope. The
  // scope must close before the requests are sent, or the connection would be accepted instead of
  // failing.
  int closed_port = 0;
  {
    FakeService gone;
    closed_port = gone.port();
  }
  struct Case {
    std::string url;
    Outcome outcome;
    int status;
    std::string error_part;
  } cases[] = {
      {fake.base_url() + "/ok", Outcome::Complete, 500, ""},
      {fake.base_url() + "/slow", Outcome::NoReply, 0, "timed out"},
      {fake.base_url() + "/hang", Outcome::BadBody, 200, "timed out"},
      {fake.base_url() + "/cut", Outcome::BadBody, 200, ""},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/x", Outcome::NoReply, 0, ""},
  };
  // Both stalled cases wait out this whole limit, so it is kept short.
  Client client = make_client(milliseconds(400));
  for (const auto& c : cases) {
    Reply r = client.send(get(c.url));
    EXPECT_EQ(r.outcome, c.outcome) << c.url << ": " << r.error;
    EXPECT_EQ(r.status, c.status) << c.url;
    // An empty error_part is found in any string, so for those cases this line checks nothing; the
    // check below still demands some error text for every outcome but Complete. The 500 counts as
    // Complete because the outcome tells how the transfer went, not what the status means.
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.url << ": " << r.error;
    if (c.outcome != Outcome::Complete) {
      EXPECT_FALSE(r.error.empty()) << c.url;
    }
  }
}

// A reply body over the memory cap is a broken body, not a truncated answer;
// a sink may still take a body of any length.
TEST(HttpClient, ARepliesBodyKeptInMemoryIsCapped) {
  // The two bodies sit on either side of the limit: exactly 67,108,864 bytes is still a complete
  // reply, and one byte more is a broken one.
  FakeService fake;
  fake.on("GET", "/huge", FakeReply::json(200, std::string(kMaxReplyBodyBytes + 1, 'x')));
  fake.on("GET", "/full", FakeReply::json(200, std::string(kMaxReplyBodyBytes, 'y')));
  // The cap is under test, not the deadline: 64 MiB through a debug or
  // sanitizer build on a busy machine can take well over 20 s.
  Client client = make_client(milliseconds(180000));
  Reply huge = client.send(get(fake.base_url() + "/huge"));
  EXPECT_EQ(huge.outcome, Outcome::BadBody);
  EXPECT_EQ(huge.error, "the reply body is larger than 67108864 bytes");
  EXPECT_TRUE(huge.body.empty());
  // success() looks at the status alone and is therefore true for this 200 whose body was given
  // up. A caller that needs the whole body must check the outcome as well.
  EXPECT_FALSE(huge.success() && huge.outcome == Outcome::Complete);
  Reply full = client.send(get(fake.base_url() + "/full"));
  EXPECT_EQ(full.outcome, Outcome::Complete) << full.error;
  EXPECT_EQ(full.body.size(), kMaxReplyBodyBytes);
  Request streamed = get(fake.base_url() + "/huge");
  std::size_t taken = 0;
  streamed.body_sink = [&](std::string_view chunk) {
    taken += chunk.size();
    return true;
  };
  EXPECT_EQ(client.send(streamed).outcome, Outcome::Complete);
  EXPECT_EQ(taken, kMaxReplyBodyBytes + 1);
}

TEST(HttpClient, CancelsAStalledRequestPromptly) {
  FakeService fake;
  FakeReply slow;
  slow.stall = Stall::BeforeHeaders;
  fake.on("GET", "/slow", slow);
  std::stop_source stop;
  Request r = get(fake.base_url() + "/slow");
  r.stop = stop.get_token();
  // Fires the stop 100 ms in, from another thread, since send holds this one. The request's own
  // limit is 30 s, so an end within 5 s can only come from the stop.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  Reply reply = make_client(milliseconds(30'000)).send(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(reply.outcome, Outcome::NoReply);
  EXPECT_TRUE(reply.cancelled);
}

// The program's stop ends every request of the process, those that carry
// no stop of their own included, wherever the peer holds them; once it has
// fired, a new request ends at once too.
TEST(HttpClient, TheProgramsStopCancelsEveryRequestWhateverThePeerDoes) {
  FakeService fake;
  FakeReply silent;
  silent.stall = Stall::BeforeHeaders;
  fake.on("GET", "/silent", silent);
  std::vector<FakeReply::Piece> drip;
  // The first piece comes at once and the other 599 follow a second apart, so the body keeps
  // moving for about ten minutes. Neither silence nor a finished body can end the request within
  // the 30 s the test waits.
  for (int i = 0; i < 600; ++i) drip.push_back({milliseconds(i == 0 ? 0 : 1000), "x"});
  fake.on("GET", "/drip", FakeReply::stream(200, drip));
  fake.on("GET", "/quick", FakeReply::json(200, "{}"));
  struct Case {
    const char* path;
    bool sink;  // streamed to a sink, else collected
  };
  // Covers the three places a request can be held: before the head, while the body is collected,
  // and while it goes to a sink.
  const Case cases[] = {{"/silent", false}, {"/drip", false}, {"/drip", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.sink ? " to a sink" : ""));
    // A stop source cannot be reset once fired, so each case needs a new one.
    std::stop_source program;
    set_program_stop(program.get_token());
    // The drip path is used by two cases, so arrival is judged by growth from this count: in the
    // last case it starts at 1 and must reach 2.
    const std::size_t before = fake.requests_to(c.path).size();
    Request r = get(fake.base_url() + c.path);
    r.timeout = milliseconds(600'000);
    if (c.sink) r.body_sink = [](std::string_view) { return true; };
    auto sent =
        std::async(std::launch::async, [&] { return make_client(milliseconds(600'000)).send(r); });
    // Waits until the fake has seen the request, so that the stop hits an exchange under way.
    // Fired earlier, it would only show that a request is refused before anything goes out, which
    // is checked separately below.
    ASSERT_TRUE(testing::wait_until([&] { return fake.requests_to(c.path).size() > before; },
                                    std::chrono::seconds(30), milliseconds(10)));
    program.request_stop();
    const bool ended = sent.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Lets go of a stalled reply so that the get() below can return and the failure be reported,
    // instead of waiting out the ten-minute limit.
    if (!ended) fake.release_stalled();
    Reply reply = sent.get();
    EXPECT_TRUE(ended) << "the request waited on the peer";
    // Cancellation counts as NoReply even in the drip cases, where the status and part of the body
    // had already come.
    EXPECT_EQ(reply.outcome, Outcome::NoReply);
    EXPECT_TRUE(reply.cancelled);
    Reply later = make_client().send(get(fake.base_url() + "/quick"));
    EXPECT_TRUE(later.cancelled) << "a request after the quit ends at once";
    // The stop is shared by the whole process. Left in its fired state it would cancel the
    // requests of every later test, and the request after it proves that the default token clears
    // it.
    set_program_stop({});
    EXPECT_TRUE(make_client().send(get(fake.base_url() + "/quick")).success());
  }
}

// The limits of a streamed reply, shortened: every way a slow server can
// hold a stream ends at its own limit, and the client takes the next
// request at once afterwards.
TEST(HttpClient, StreamLimitsEndSlowRepliesAndTheNextRequestGoesThrough) {
  using Piece = FakeReply::Piece;
  using D = Reply::Deadline;
  // The late pieces come at 5 s, ten times the first-bytes limit. The stalled answer sends its
  // last piece at about 100 ms and so ends near 700 ms. The steady one takes about 750 ms in all,
  // past the 500 ms limit for the first bytes, but each gap of 150 ms stays well under 600 ms.
  const Request::StreamLimits limits{Millis(500), Millis(600), Millis(500)};
  const auto later = Millis(5000);
  struct Case {
    std::string name;
    FakeReply reply;
    Outcome outcome;
    D deadline;
    int status;
    std::string streamed;
    std::string body;
  };
  FakeReply head_late = FakeReply::json(200, "data: x\n\n");
  head_late.delay = later;
  std::vector<Case> cases = {
      {"no reply", head_late, Outcome::NoReply, D::Head, 0, "", ""},
      {"no first bytes", FakeReply::stream(200, {Piece{later, "data: x\n\n"}}), Outcome::BadBody,
       D::FirstChunk, 200, "", ""},
      {"stalled mid-answer",
       FakeReply::stream(200, {{Millis(0), "a\n\n"}, {Millis(100), "b\n\n"}}, true),
       Outcome::BadBody, D::NextChunk, 200, "a\n\nb\n\n", ""},
      {"refusal body never ends", FakeReply::stream(500, {{Millis(0), R"({"detail":)"}}, true),
       Outcome::BadBody, D::RefusalBody, 500, "", R"({"detail":)"},
      // Steady pieces keep a stream alive past the first-bytes limit.
      {"steady",
       FakeReply::stream(200, {{Millis(150), "1"},
                               {Millis(150), "2"},
                               {Millis(150), "3"},
                               {Millis(150), "4"},
                               {Millis(150), "5"}}),
       Outcome::Complete, D::None, 200, "12345", ""},
      // A refusal's body is collected for its error text, never streamed.
      {"refusal", FakeReply::json(404, R"({"detail":"gone"})"), Outcome::Complete, D::None, 404, "",
       R"({"detail":"gone"})"},
  };
  for (auto& c : cases) {
    FakeService fake;
    fake.on("POST", "/answer", c.reply);
    fake.on("GET", "/next", FakeReply::json(200, "{}"));
    const Client client = make_client();
    Request req = get(fake.base_url() + "/answer");
    req.method = "POST";
    req.body = "{}";
    req.stream_limits = limits;
    std::string streamed;
    // Set in every case, refusals included, so an empty `streamed` there shows that the client
    // kept the body from the sink and put it into the reply.
    req.body_sink = [&](std::string_view chunk) {
      streamed += chunk;
      return true;
    };
    const Reply r = client.send(req);
    EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.error;
    EXPECT_EQ(r.deadline, c.deadline) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(streamed, c.streamed) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    if (c.deadline != D::None) {
      EXPECT_EQ(r.failure, Reply::Failure::Timeout) << c.name;
    }
    // Uses the same client and the same fake, so anything the ended transfer left behind that
    // blocks or spoils later requests would show here.
    const Reply next = client.send(get(fake.base_url() + "/next"));
    EXPECT_EQ(next.outcome, Outcome::Complete) << c.name << ": " << next.error;
    EXPECT_EQ(next.status, 200) << c.name;
  }
}

// A caller that no longer wants the answer ends it at the head: the
// stalled body is not waited for and nothing of it reaches the sink; the
// head of a redirect being followed is not offered.
TEST(HttpClient, AHeadRefusedEndsTheTransferAtOnce) {
  using Piece = FakeReply::Piece;
  FakeService fake;
  fake.on("POST", "/moved", FakeReply::redirect(307, "/stream"));
  fake.on("POST", "/stream", FakeReply::stream(200, {Piece{Millis(0), "data: x\n\n"}}, true));
  const Client client = make_client(milliseconds(20'000));
  Request req = get(fake.base_url() + "/moved");
  req.method = "POST";
  req.body = "{}";
  // The limits are far longer than the test should take, so that a transfer ended by one of them
  // would report a deadline instead of None.
  req.stream_limits = Request::StreamLimits{Millis(20'000), Millis(20'000), Millis(20'000)};
  std::vector<int> heads;
  std::string streamed;
  req.on_head = [&](int status) {
    heads.push_back(status);
    return false;
  };
  req.body_sink = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  const Reply r = client.send(req);
  EXPECT_EQ(r.outcome, Outcome::BadBody);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.deadline, Reply::Deadline::None);
  // Exactly one entry proves both points: the 307 was not offered, and the 200 was offered once.
  EXPECT_EQ(heads, std::vector<int>{200});
  EXPECT_EQ(streamed, "");
  fake.release_stalled();
}

TEST(HttpClient, RedirectsKeepTheTokenOnlyOnTheSameOrigin) {
  FakeService fake;
  const std::string port = std::to_string(fake.port());
  fake.on("GET", "/same", FakeReply::redirect(302, "/landing"));
  fake.on("GET", "/other", FakeReply::redirect(307, "http://localhost:" + port + "/landing"));
  fake.on("GET", "/landing", FakeReply::json(200, "{}"));
  Client client = make_client();
  for (std::string path : {"/same", "/other"}) {
    Request r = get(fake.base_url() + path);
    r.headers.push_back(bearer_header("secret-token"));
    Reply reply = client.send(r);
    ASSERT_EQ(reply.status, 200) << path << ": " << reply.error;
    EXPECT_NE(reply.url.find("/landing"), std::string::npos);
  }
  const auto landings = fake.requests_to("/landing");
  ASSERT_EQ(landings.size(), 2u);
  EXPECT_EQ(landings[0].header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(landings[0].header("X-Client"), "desktop");
  EXPECT_FALSE(landings[1].has_header("Authorization"));  // another host
  EXPECT_EQ(landings[1].header("X-Client"), "desktop");
  // Sweeps the first hops as well as the landings: wherever the token was sent, it went to the
  // original host and port.
  for (const auto& req : fake.requests())
    if (req.has_header("Authorization")) {
      EXPECT_EQ(req.header("Host"), "127.0.0.1:" + port);
    }
}

TEST(HttpClient, RedirectMethodRules) {
  FakeService fake;
  fake.on("POST", "/see-other", FakeReply::redirect(303, "/target"));
  fake.on("POST", "/temporary", FakeReply::redirect(307, "/target"));
  // The target answers both methods, so a redirect followed with the wrong one would still be
  // recorded and fail the checks below. A 303 turns the POST into a GET without a body; a 307
  // repeats method and body, which is possible here because the body is held whole.
  fake.on("GET", "/target", FakeReply::json(200, "{}"));
  fake.on("POST", "/target", FakeReply::json(200, "{}"));
  Client client = make_client();
  for (std::string path : {"/see-other", "/temporary"}) {
    Request r = get(fake.base_url() + path);
    r.method = "POST";
    r.body = "payload";
    EXPECT_EQ(client.send(r).status, 200) << path;
  }
  const auto targets = fake.requests_to("/target");
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].method, "GET");
  EXPECT_TRUE(targets[0].body.empty());
  EXPECT_EQ(targets[1].method, "POST");
  EXPECT_EQ(targets[1].body, "payload");
}

TEST(HttpClient, RefusesUnsafeAddressesAndHeaders) {
  FakeService fake;
  fake.on("GET", "/to-plain", FakeReply::redirect(302, "http://service.invalid/steal"));
  fake.on("GET", "/to-ftp", FakeReply::redirect(302, "ftp://127.0.0.1/x"));
  fake.on("GET", "/loop", FakeReply::redirect(302, "/loop"));
  Client client = make_client();

  for (std::string path : {"/to-plain", "/to-ftp", "/loop"}) {
    Request r = get(fake.base_url() + path);
    r.headers.push_back(bearer_header("secret-token"));
    Reply reply = client.send(r);
    // The server did answer with a 302 each time, yet a redirect that may not be followed is not
    // handed back as a reply: the caller gets NoReply.
    EXPECT_EQ(reply.outcome, Outcome::NoReply) << path;
  }
  EXPECT_EQ(fake.requests_to("/loop").size(), 11u);  // the first request and ten redirects

  // Plain http to anything but loopback is never attempted.
  Reply plain = client.send(get("http://service.invalid/api"));
  EXPECT_EQ(plain.outcome, Outcome::NoReply);
  EXPECT_NE(plain.error.find("plain http"), std::string::npos) << plain.error;

  // Starts from an empty record, so that finding it still empty after the loop proves the
  // malformed headers were refused before anything was sent.
  fake.clear_requests();
  // The value with a NUL needs its length of 5 given; built from the literal alone it would end at
  // the NUL and become the valid value "tok".
  for (const std::string& bad :
       {std::string("tok\r\nX-Evil: 1"), std::string("tok\0x", 5), std::string("tok\nx")}) {
    Request r = get(fake.base_url() + "/loop");
    r.headers.push_back(bearer_header(bad));
    EXPECT_EQ(client.send(r).outcome, Outcome::NoReply);
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(ClientBuilder().default_header("X-A", "a\rb").build().ok());
  EXPECT_FALSE(ClientBuilder().default_header("Bad Name", "a").build().ok());
}

TEST(HttpClient, UrlRules) {
  EXPECT_TRUE(plain_loopback_http_allowed());  // test builds use a loopback staging address
  struct Case {
    const char* url;
    bool permitted;
  } cases[] = {
      {"https://api.talvoruna.com/api/usage", true},
      {"HTTPS://API.example.com", true},
      {"http://127.0.0.1:18790/api", true},
      {"http://localhost:1/x", true},
      {"http://[::1]:80/x", true},
      {"http://api.talvoruna.com/api", false},
      {"http://127.0.0.1.evil.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_permitted_url(c.url), c.permitted) << c.url;
  // The host comes back in lower case, and the port, absent from the URL, is filled in as 443 from
  // the https scheme. Origins can then be compared field by field.
  auto o = url_origin("https://Api.Example.com/path?q");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->host, "api.example.com");
  EXPECT_EQ(o->port, 443);
}

TEST(HttpClient, StatusLineTexts) {
  EXPECT_EQ(status_line_text(401), "401 Unauthorized");
  EXPECT_EQ(status_line_text(404), "404 Not Found");
  EXPECT_EQ(status_line_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_line_text(503), "503 Service Unavailable");
  // A code with no known phrase keeps its number and gets a fixed text, so the line is never left
  // without one.
  EXPECT_EQ(status_line_text(299), "299 <unknown status code>");
}

}  // namespace
}  // namespace tv::http
