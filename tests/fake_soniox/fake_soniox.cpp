/*
 * Accepts connections on one thread and serves each on a worker thread with blocking Asio and
 * Beast calls, following the script picked by the connection's index. A worker performs the TLS
 * and WebSocket handshakes, then either answers frames as scripted or misbehaves as a hostile
 * server. What it sees goes into connections_ under mu_, and cv_ wakes tests blocked in wait_for()
 * or wait_ended(). Scripts must be set before the client connects, since a worker copies its
 * script as it starts. Destruction shuts the sockets down to unblock the threads, then joins them.
 */
#include "fake_soniox/fake_soniox.h"

#include <poll.h>
#include <sys/socket.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <nlohmann/json.hpp>

namespace tv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct FakeSoniox::Impl {
  asio::io_context ioc;
  ssl::context ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::atomic<bool> stopping{false};
  std::mutex sockets_mu;
  // Handles of accepted sockets whose serve() has not finished, kept so that the destructor can
  // unblock their reads and writes. Guarded by sockets_mu, not by mu_.
  std::vector<int> open_fds;
};

std::string SonioxConnection::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  return {};
}

std::size_t SonioxConnection::binary_bytes() const {
  std::size_t n = 0;
  for (const auto& f : frames)
    if (!f.text) n += f.data.size();
  return n;
}

FakeSoniox::FakeSoniox(bool tls)
    : FakeSoniox(tls,
                 tls ? make_test_certificates("Fake Soniox Test Authority") : TestCertificates{}) {}

FakeSoniox::FakeSoniox(TestCertificates certs) : FakeSoniox(true, std::move(certs)) {}

FakeSoniox::FakeSoniox(bool tls, TestCertificates certs)
    : tls_(tls), certs_(std::move(certs)), impl_(std::make_unique<Impl>()) {
  if (tls_) {
    impl_->ctx.use_certificate_chain(asio::buffer(certs_.server_cert_pem));
    impl_->ctx.use_private_key(asio::buffer(certs_.server_key_pem), ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // The bind asked for port 0, so the real number is known only from the bound socket.
  port_ = impl_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(impl_->ioc);
      beast::error_code ec;
      impl_->acceptor.accept(*sock, ec);
      // Checked before the error, because the destructor's shutdown makes accept() fail: testing
      // ec first would loop for ever instead of ending the thread.
      if (impl_->stopping) return;
      if (ec) continue;
      std::size_t index;
      {
        std::lock_guard lock(mu_);
        ++accepted_;
        // The entry is made before the worker starts and entries are never removed, so the index
        // stays valid for the life of the fake, even for a connection that fails its handshake.
        index = connections_.size();
        connections_.emplace_back();
      }
      {
        std::lock_guard lock(impl_->sockets_mu);
        impl_->open_fds.push_back(sock->native_handle());
      }
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, index, sock] { serve(index, sock); });
    }
  });
}

FakeSoniox::~FakeSoniox() {
  impl_->stopping = true;
  {
    std::lock_guard lock(mu_);  // a hostile connection waiting for the end sees it
  }
  cv_.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  {
    // A worker blocked in a read or write returns with an error once its socket is shut down; the
    // handle itself stays open and is closed by its owner.
    std::lock_guard lock(impl_->sockets_mu);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // The acceptor is joined first, so no worker can be added after the list is taken below.
  acceptor_.join();
  // The threads are moved out and joined without mu_, because serve() takes mu_ to mark its
  // connection ended and would deadlock against a join that held it.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string FakeSoniox::url() const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) +
         "/transcribe-websocket";
}

void FakeSoniox::set_script(SonioxScript script) { set_scripts({std::move(script)}); }

void FakeSoniox::set_scripts(std::vector<SonioxScript> scripts) {
  // The list is never left empty: serve() computes size() - 1, which would wrap around for zero
  // scripts. An empty list therefore means one default script.
  if (scripts.empty()) scripts.emplace_back();
  for (const auto& s : scripts) {
    if (!s.never_read && s.flood_frame_bytes == 0) continue;
    // A server that does not read: a small window from the first packet on
    // (accepted sockets take the listener's buffer), so that what the
    // client writes stalls after a few kilobytes.
    beast::error_code ec;
    impl_->acceptor.set_option(asio::socket_base::receive_buffer_size(4096), ec);
    break;
  }
  std::lock_guard lock(mu_);
  scripts_ = std::move(scripts);
}

std::vector<SonioxConnection> FakeSoniox::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool FakeSoniox::wait_for(std::size_t index, std::size_t frames,
                          std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  // An ended connection satisfies the wait even with fewer frames than asked for, so true does not
  // prove that they arrived. With `frames` 0 this waits only for the connection to exist.
  return cv_.wait_for(lock, limit, [&] {
    return index < connections_.size() &&
           (connections_[index].frames.size() >= frames || connections_[index].ended);
  });
}

bool FakeSoniox::wait_ended(std::size_t index, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit,
                      [&] { return index < connections_.size() && connections_[index].ended; });
}

int FakeSoniox::accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

std::string FakeSoniox::tokens_reply(const std::vector<std::pair<std::string, bool>>& tokens,
                                     bool finished) {
  // The ordered type keeps "tokens" ahead of "finished". For example, {{"<fin>", true}} gives
  // {"tokens":[{"text":"<fin>","is_final":true}],"finished":false}.
  nlohmann::ordered_json j;
  j["tokens"] = nlohmann::ordered_json::array();
  for (const auto& [text, fin] : tokens) j["tokens"].push_back({{"text", text}, {"is_final", fin}});
  j["finished"] = finished;
  return j.dump();
}

// The code is pasted in as raw JSON, so the caller chooses its type and must pass valid JSON; the
// message is quoted and escaped here. "503" and "busy" give
// {"error_code":503,"error_message":"busy"}, and an empty code leaves the field out.
std::string FakeSoniox::error_reply(std::string_view code_json, std::string_view message) {
  std::string out = "{";
  if (!code_json.empty()) out += "\"error_code\":" + std::string(code_json) + ",";
  out += "\"error_message\":" + nlohmann::json(std::string(message)).dump() + "}";
  return out;
}

namespace {

// Answers one well-behaved connection until the client leaves, the fake is destroyed or the script
// closes it. It is a template because the stream type differs with and without TLS. Writes here
// throw on failure, which serve() catches.
template <class Ws>
void run_session(Ws& ws, beast::flat_buffer& buffer, const SonioxScript& script,
                 const std::function<void(SonioxFrame)>& record) {
  bool config_seen = false;
  std::size_t audio_index = 0;
  auto send_all = [&](const std::vector<std::string>& replies) {
    for (const auto& r : replies) {
      ws.text(true);
      ws.write(asio::buffer(r));
    }
  };
  for (;;) {
    beast::error_code ec;
    // read() appends to the buffer, so the previous frame is dropped first or it would be recorded
    // again as part of the next.
    buffer.consume(buffer.size());
    ws.read(buffer, ec);
    if (ec) return;
    SonioxFrame f{ws.got_text(), beast::buffers_to_string(buffer.data())};
    // Recorded before any reply is sent, so a test that has received the reply already finds the
    // frame in connections().
    record(f);
    if (!f.text) {
      // With two entries in after_audio, the first two binary frames get one reply each and the
      // third gets none.
      if (audio_index < script.after_audio.size()) send_all({script.after_audio[audio_index++]});
      continue;
    }
    // The first text frame counts as the configuration whatever it holds; even an empty one is not
    // taken as the end of audio.
    if (!config_seen) {
      config_seen = true;
      send_all(script.after_config);
      if (script.close_after_config) {
        ws.close(websocket::close_code::normal, ec);
        return;
      }
      continue;
    }
    if (f.data.empty()) {
      if (script.end_delay.count() > 0) std::this_thread::sleep_for(script.end_delay);
      // Scripted replies replace the default one. With none scripted and answer_end_with_finished
      // off, the end of audio gets no answer at all.
      if (!script.after_end.empty())
        send_all(script.after_end);
      else if (script.answer_end_with_finished)
        send_all({FakeSoniox::tokens_reply({}, true)});
      if (script.close_after_end) {
        ws.close(websocket::close_code::normal, ec);
        return;
      }
    } else if (f.data == R"({"type":"finalize"})") {
      // The request was matched byte for byte, so the same JSON with other spacing gets no reply,
      // nor does any other text such as a keepalive.
      if (script.after_finalize.empty())
        send_all({FakeSoniox::tokens_reply({{"<fin>", true}})});
      else
        send_all(script.after_finalize);
    }
  }
}

bool hostile(const SonioxScript& s) {
  return s.close_after_handshake || s.never_read || s.flood_frame_bytes > 0;
}

// Until the client has gone (its end of the stream shut) or `stopping`;
// the data it sent stays unread.
void hold_unread(int fd, const std::atomic<bool>& stopping) {
  while (!stopping) {
    // POLLIN is left out on purpose: unread data would otherwise wake the poll at once, every
    // time. The 20 ms limit is how soon a change of `stopping` is noticed.
    pollfd p{fd, POLLRDHUP, 0};
    const int n = ::poll(&p, 1, 20);
    if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
  }
}

template <class Ws>
void run_hostile(Ws& ws, int fd, const SonioxScript& script, const std::atomic<bool>& stopping) {
  beast::error_code ec;
  if (script.close_after_handshake) {
    if (!script.never_read) {
      ws.close(websocket::close_code::normal, ec);
      return;
    }
    // A close frame (code 1000) written under the WebSocket layer, which
    // then neither reads the answer nor ends the connection.
    const unsigned char frame[] = {0x88, 0x02, 0x03, 0xE8};
    // Written to the layer below, so ws does not know that a close was sent; under TLS that layer
    // still encrypts it. The last two bytes are the code: 0x03E8 is 1000.
    asio::write(ws.next_layer(), asio::buffer(frame), ec);
    hold_unread(fd, stopping);
    return;
  }
  if (script.flood_frame_bytes > 0) {
    const std::string head = R"({"tokens":[],"pad":")";
    const std::string tail = R"("})";
    std::string frame = head;
    // The wrapper takes 20 + 2 bytes, so a 15,000,000-byte frame gets 14,999,978 bytes of padding.
    // A size of 22 or less sends the bare 22-byte object.
    if (script.flood_frame_bytes > head.size() + tail.size())
      frame.append(script.flood_frame_bytes - head.size() - tail.size(), 'x');
    frame += tail;
    ws.text(true);
    for (std::size_t i = 0; i < script.flood_frames && !stopping; ++i) {
      ws.write(asio::buffer(frame), ec);
      if (ec) return;
    }
    hold_unread(fd, stopping);
    return;
  }
  hold_unread(fd, stopping);
}

}  // namespace

// Runs on the worker thread for one connection, from handshake to the `ended` mark. The socket
// comes as shared_ptr<void> so that the header needs no Boost types.
void FakeSoniox::serve(std::size_t index, std::shared_ptr<void> socket_any) {
  auto sock = std::static_pointer_cast<tcp::socket>(socket_any);
  SonioxScript script;
  {
    std::lock_guard lock(mu_);
    // Connections beyond the list reuse the last script: with two scripts, indexes 0, 1, 2 and 3
    // get scripts 0, 1, 1 and 1.
    script = scripts_[std::min(index, scripts_.size() - 1)];
  }
  auto record = [&](SonioxFrame f) {
    std::lock_guard lock(mu_);
    // Looked up by index each time, since a new connection can reallocate the vector and leave a
    // kept reference dangling.
    connections_[index].frames.push_back(std::move(f));
    cv_.notify_all();
  };
  auto handshake = [&](auto& ws, beast::flat_buffer& buffer) -> bool {
    bhttp::request<bhttp::string_body> req;
    beast::error_code ec;
    // The upgrade request is read as plain HTTP rather than by ws.accept() itself, so that its
    // target and headers can be recorded before the scripted delay; accept(req) then answers it.
    bhttp::read(ws.next_layer(), buffer, req, ec);
    if (ec) return false;
    {
      std::lock_guard lock(mu_);
      connections_[index].target = std::string(req.target());
      for (const auto& f : req)
        connections_[index].headers.emplace_back(std::string(f.name_string()),
                                                 std::string(f.value()));
      cv_.notify_all();
    }
    if (script.handshake_delay.count() > 0) std::this_thread::sleep_for(script.handshake_delay);
    ws.accept(req, ec);
    return !ec;
  };
  if (script.never_read || script.flood_frame_bytes > 0) {
    beast::error_code ec;
    sock->set_option(asio::socket_base::receive_buffer_size(4096), ec);
  }
  const int fd = sock->native_handle();
  auto session = [&](auto& ws, beast::flat_buffer& buffer) {
    if (hostile(script))
      run_hostile(ws, fd, script, impl_->stopping);
    else
      run_session(ws, buffer, script, record);
  };
  // A write to a client that has gone throws. The exception must stop here, because one that
  // leaves a thread's function terminates the program.
  try {
    beast::flat_buffer buffer;
    if (tls_) {
      websocket::stream<ssl::stream<tcp::socket&>> ws(*sock, impl_->ctx);
      beast::error_code ec;
      ws.next_layer().handshake(ssl::stream_base::server, ec);
      if (!ec && handshake(ws, buffer)) session(ws, buffer);
    } else {
      websocket::stream<tcp::socket&> ws(*sock);
      if (handshake(ws, buffer)) session(ws, buffer);
    }
  } catch (const std::exception&) {
  }
  beast::error_code ec;
  sock->shutdown(tcp::socket::shutdown_both, ec);
  {
    std::lock_guard lock(impl_->sockets_mu);
    // Taken off the list while the socket is still open; once closed, its number could belong to
    // another descriptor that the destructor would then shut down.
    std::erase(impl_->open_fds, sock->native_handle());
  }
  std::lock_guard lock(mu_);
  // Set last, so whoever sees `ended` also sees the complete list of frames.
  connections_[index].ended = true;
  cv_.notify_all();
}

}  // namespace tv::testing
