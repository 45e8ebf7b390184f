/*
 * Runs a real server on loopback and checks its raw HTTP answers. The fixture writes a short
 * recording and a config file outside the recordings folder, starts the server, and takes the port
 * and prefix from its base address. Requests then go over plain sockets: ask() sends one per
 * connection and reads until the server closes, and parse() splits the bytes into status, head and
 * body. The last two tests hold connections open themselves, to check that idle clients block
 * neither other requests nor the stop.
 */
#include "port/local_file_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "port/local_file_access.h"
#include "support/temp_dir.h"

namespace tv::port {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_text;

// Given to the server as the page origin and expected back in Access-Control-Allow-Origin.
constexpr const char* kOrigin = "talvoruna-app://localhost";

// A connected socket to the server's port, closed with the object.
class Connection {
 public:
  explicit Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept for the caller to check, since gtest's ASSERT macros cannot be used in a
    // constructor.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // The socket stays open as long as the object lives, so a test holds a connection simply by
  // keeping the object.
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send_text(const std::string& text) { (void)::send(fd_, text.data(), text.size(), 0); }
  // Everything until the server closes (or 10 s pass).
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // The ten seconds start again with each wait. On a timeout the text received so far is
      // returned, so a silent server gives a failed comparison instead of a hanging test.
      if (::poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The status stays 0 when no status line was found, which matches no expected code.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// Splits at the first blank line: "HTTP/1.1 206 X\r\nA: b\r\n\r\nFF45" gives status 206 and body
// "FF45". Without a blank line everything is head and the body stays empty.
Answer parse(const std::string& raw) {
  Answer a;
  const auto end = raw.find("\r\n\r\n");
  a.head = raw.substr(0, end);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  std::smatch m;
  if (std::regex_search(a.head, m, std::regex("^HTTP/1\\.1 ([0-9]{3})")))
    a.status = std::stoi(m[1]);
  return a;
}

class LocalFileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config = tmp.path() / "com.talvoruna.desktop";
    // Ten bytes, with each digit at its own offset, so a wrong range shows in the text: bytes 2-5
    // are "FF45".
    write_text(config / "recordings" / "call-1" / "recording.wav", "RIFF456789");
    write_text(config / "config.json", "{\"secret\":1}");
    auto started =
        LocalFileServer::start([this] { return std::optional<fs::path>(config); }, kOrigin);
    // A fatal failure here keeps the test body from running with a null server.
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    std::smatch m;
    // The match holds iterators into the base string; they stay valid because base() returns a
    // reference to it.
    ASSERT_TRUE(std::regex_match(server->base(), m,
                                 std::regex("http://127\\.0\\.0\\.1:([0-9]+)/([0-9a-f]{32})/")))
        << server->base();
    port = std::stoi(m[1]);
    prefix = "/" + m[2].str() + "/";
  }

  // One request with `lines` after the request line; the whole answer.
  Answer ask(const std::string& method, const std::string& target, const std::string& lines = "",
             const std::string& host = "") {
    // Each request needs a new connection, because the server answers one per connection. Header
    // text in `lines` must end with \r\n, as the next header follows it directly.
    Connection c(port);
    EXPECT_TRUE(c.connected());
    c.send_text(method + " " + target + " HTTP/1.1\r\nHost: " +
                (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n" + lines +
                "Connection: close\r\n\r\n");
    return parse(c.read_all());
  }
  std::string file_target(const fs::path& p) { return prefix + percent_encode(p.string()); }

  TempDir tmp;
  fs::path config;
  // Declared after `tmp` and `config` so that it is destroyed before them: the server's callback
  // reads `config` through the fixture.
  std::unique_ptr<LocalFileServer> server;
  int port = 0;
  std::string prefix;
};

TEST_F(LocalFileServerTest, AnswersOnlyItsOwnPrefixAndHostAndOnlyRecordings) {
  const fs::path wav = config / "recordings" / "call-1" / "recording.wav";
  // Has the length and alphabet of a real prefix, so only its value can make the server refuse it.
  const std::string other_secret(32, 'a');
  // An empty `host` stands for the server's own address. The ".." row begins inside the recordings
  // folder but leads to a file that exists outside it, hence 403, while a name missing inside the
  // folder gives 404.
  const struct {
    const char* what;
    std::string method, target, lines, host;
    int status;
    std::string body;
  } cases[] = {
      {"the whole file", "GET", file_target(wav), "", "", 200, "RIFF456789"},
      {"a byte range", "GET", file_target(wav), "Range: bytes=2-5\r\n", "", 206, "FF45"},
      {"a range past the end", "GET", file_target(wav), "Range: bytes=20-\r\n", "", 416, ""},
      {"a query after the path", "GET", file_target(wav) + "?t=1", "", "", 200, "RIFF456789"},
      {"another method", "POST", file_target(wav), "", "", 405, ""},
      {"the head only", "HEAD", file_target(wav), "", "", 200, ""},
      {"another prefix", "GET", "/" + other_secret + "/" + percent_encode(wav.string()), "", "",
       404, ""},
      {"no prefix", "GET", "/" + percent_encode(wav.string()), "", "", 404, ""},
      {"the prefix without a path", "GET", prefix, "", "", 403, ""},
      {"another host name", "GET", file_target(wav), "", "rebound.example:" + std::to_string(port),
       404, ""},
      {"outside the recordings", "GET", file_target(config / "recordings" / ".." / "config.json"),
       "", "", 403, ""},
      {"a missing recording", "GET", file_target(config / "recordings" / "call-1" / "no.wav"), "",
       "", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = ask(c.method, c.target, c.lines, c.host);
    EXPECT_EQ(a.status, c.status) << a.head;
    EXPECT_EQ(a.body, c.body);
    if (c.status == 200 || c.status == 206) {
      EXPECT_NE(a.head.find("Content-Type: audio/wav"), std::string::npos) << a.head;
      EXPECT_NE(a.head.find("Content-Security-Policy: sandbox"), std::string::npos) << a.head;
      EXPECT_NE(a.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << a.head;
      EXPECT_NE(a.head.find(std::string("Access-Control-Allow-Origin: ") + kOrigin),
                std::string::npos)
          << a.head;
    }
    if (c.status == 206) {
      EXPECT_NE(a.head.find("Content-Range: bytes 2-5/10"), std::string::npos) << a.head;
    }
    // An unsatisfiable range still reports the full size, ten bytes, in place of a range.
    if (c.status == 416) {
      EXPECT_NE(a.head.find("Content-Range: bytes */10"), std::string::npos) << a.head;
    }
    // The length is that of the body a GET would bring, although none is sent.
    if (c.method == "HEAD") {
      EXPECT_NE(a.head.find("Content-Length: 10"), std::string::npos) << a.head;
    }
  }
}

TEST_F(LocalFileServerTest, APageMayAskToSendARange) {
  const Answer a = ask("OPTIONS", file_target(config / "recordings" / "call-1" / "recording.wav"),
                       std::string("Origin: ") + kOrigin +
                           "\r\nAccess-Control-Request-Method: GET\r\n"
                           "Access-Control-Request-Headers: range\r\n");
  EXPECT_EQ(a.status, 204) << a.head;
  EXPECT_NE(a.head.find("Access-Control-Allow-Headers: Range"), std::string::npos) << a.head;
  EXPECT_NE(a.head.find(std::string("Access-Control-Allow-Origin: ") + kOrigin), std::string::npos)
      << a.head;
}

// Clients without the secret cannot hold the slots: sixteen that never
// finish their request line, and sixteen whose line names no secret and
// whose head never ends, are all connected while a player asks three times,
// and every one of its requests is answered. Those whose line came whole
// are answered 404 at once, without waiting for the rest of their head.
TEST_F(LocalFileServerTest, ClientsWithoutTheSecretCannotHoldTheSlots) {
  const fs::path wav = config / "recordings" / "call-1" / "recording.wav";
  // Kept in vectors so that all 32 connections, four times the server's limit of eight, stay open
  // during the requests below.
  std::vector<std::unique_ptr<Connection>> unfinished, nameless;
  for (int i = 0; i < 16; ++i) {
    unfinished.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(unfinished.back()->connected());
    unfinished.back()->send_text("GET /");
    nameless.push_back(std::make_unique<Connection>(port));
    ASSERT_TRUE(nameless.back()->connected());
    // The request line is complete, but the head breaks off inside the Host header.
    nameless.back()->send_text("GET /" + percent_encode(wav.string()) + " HTTP/1.1\r\nHost: ");
  }
  for (int i = 0; i < 3; ++i) {
    const Answer a = ask("GET", file_target(wav));
    EXPECT_EQ(a.status, 200) << "request " << i << ": " << a.head;
    EXPECT_EQ(a.body, "RIFF456789") << "request " << i;
  }
  // Nothing more was sent on these connections, so the 404 rests on the request line alone.
  for (auto& c : nameless) EXPECT_EQ(parse(c->read_all()).status, 404);
}

// A player that stops reading a long recording holds an answer in flight;
// the stop does not wait for it.
TEST_F(LocalFileServerTest, AReaderThatStopsReadingDoesNotHoldTheStop) {
  const fs::path big = config / "recordings" / "call-1" / "long.wav";
  {
    // Writing only the last byte gives a 256 MiB file quickly, far more than the socket buffers
    // hold. The block closes it before the request.
    std::ofstream f(big, std::ios::binary);
    f.seekp(256 * 1024 * 1024 - 1);
    f.put('\0');
  }
  Connection stalled(port);
  ASSERT_TRUE(stalled.connected());
  stalled.send_text("GET " + file_target(big) +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  std::this_thread::sleep_for(200ms);  // the answer is under way and the socket fills up
  // Runs on another thread so that the wait can have a limit. The future's destructor still joins
  // the reset, so it cannot outlive the fixture.
  auto stopped = std::async(std::launch::async, [this] { server.reset(); });
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready) << "the stop waited on the reader";
}

}  // namespace
}  // namespace tv::port
