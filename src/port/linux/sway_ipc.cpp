/*
 * Puts questions to a sway-compatible compositor and turns its JSON answers into plain structs.
 * Each query goes through sway_request, which connects, sends one framed message, reads one framed
 * reply and closes the socket, so no state is kept between calls. The window lookups share
 * find_in_tree and differ only in the predicate they pass, while the output list reads a flat
 * array. An unreachable socket or unparsable JSON comes back as an empty result.
 */
#include "port/linux/sway_ipc.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

namespace tv::port::native {

namespace {

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetOutputs = 3;
constexpr std::uint32_t kGetTree = 4;
// A reply larger than this is not one we can use (a tree of thousands of
// windows is a few hundred kilobytes).
constexpr std::uint32_t kMaxReply = 16u << 20;

// Loops because a stream socket may take only part of the data per call. MSG_NOSIGNAL makes a
// closed peer a failed return instead of a SIGPIPE that would end the process.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    // Zero means the peer closed too early, and a negative value includes the receive timeout;
    // either way the partial data is given up.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

LayoutRect rect_of(const nlohmann::json& node) {
  LayoutRect r;
  // The const operator[] needs the key to exist, so contains comes first. A node without a rect
  // yields the all-zero rectangle.
  if (!node.contains("rect") || !node["rect"].is_object()) return r;
  const auto& j = node["rect"];
  r.x = j.value("x", 0);
  r.y = j.value("y", 0);
  r.width = j.value("width", 0);
  r.height = j.value("height", 0);
  return r;
}

SwayWindow window_of(const nlohmann::json& node) {
  SwayWindow w;
  w.id = node.value("id", std::int64_t{0});
  if (node.contains("name") && node["name"].is_string()) w.title = node["name"].get<std::string>();
  // An app_id that is present but null fails the string test and falls through to the window
  // class.
  if (node.contains("app_id") && node["app_id"].is_string()) {
    w.app = node["app_id"].get<std::string>();
  } else if (node.contains("window_properties") && node["window_properties"].is_object() &&
             node["window_properties"].contains("class") &&
             node["window_properties"]["class"].is_string()) {
    w.app = node["window_properties"]["class"].get<std::string>();
  }
  if (node.contains("pid") && node["pid"].is_number_integer()) w.pid = node["pid"].get<pid_t>();
  w.rect = rect_of(node);
  return w;
}

// The first node below `node` (itself included) that `match` accepts and
// that is a window (a view: it has a process), depth first.
const nlohmann::json* find_view(const nlohmann::json& node,
                                const std::function<bool(const nlohmann::json&)>& match) {
  // The pid test also keeps match away from values that are not objects, on which its value() call
  // would throw. A focused container without a pid is passed over, but its children are still
  // searched.
  if (node.contains("pid") && match(node)) return &node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    if (!node.contains(key) || !node[key].is_array()) continue;
    for (const auto& child : node[key])
      if (const auto* found = find_view(child, match)) return found;
  }
  return nullptr;
}

std::optional<SwayWindow> find_in_tree(const std::string& socket,
                                       const std::function<bool(const nlohmann::json&)>& match) {
  auto reply = sway_request(socket, kGetTree);
  if (!reply) return std::nullopt;
  auto tree = nlohmann::json::parse(*reply, nullptr, false);
  if (tree.is_discarded()) return std::nullopt;
  const auto* node = find_view(tree, match);
  if (!node) return std::nullopt;
  // The node points into the local tree, so its fields are copied out before the tree goes away on
  // return.
  return window_of(*node);
}

}  // namespace

std::optional<std::string> sway_request(const std::string& socket, std::uint32_t type,
                                        const std::string& payload) {
  sockaddr_un addr{};
  // The path must leave room for the terminating zero that the cleared addr supplies: with Linux's
  // 108-byte sun_path, 107 characters pass and 108 are refused.
  if (socket.empty() || socket.size() >= sizeof(addr.sun_path)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  timeval limit{0, 500000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  std::optional<std::string> out;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    std::string message(kMagic, sizeof(kMagic));
    // Length, then type, in the machine's own byte order. The length counts the payload alone, so
    // a request without one is 6 + 8 = 14 bytes.
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof(header));
    message += payload;
    char reply_header[sizeof(kMagic) + 8];
    if (write_all(fd, message.data(), message.size()) &&
        read_all(fd, reply_header, sizeof(reply_header)) &&
        std::memcmp(reply_header, kMagic, sizeof(kMagic)) == 0) {
      std::uint32_t length = 0, reply_type = 0;
      std::memcpy(&length, reply_header + sizeof(kMagic), 4);
      std::memcpy(&reply_type, reply_header + sizeof(kMagic) + 4, 4);
      std::string body(length, '\0');
      if (reply_type == type && length <= kMaxReply && read_all(fd, body.data(), length))
        out = std::move(body);
    }
  }
  ::close(fd);
  return out;
}

std::optional<SwayWindow> sway_focused_window(const std::string& socket) {
  return find_in_tree(socket, [](const nlohmann::json& n) { return n.value("focused", false); });
}

std::optional<SwayWindow> sway_window(const std::string& socket, std::int64_t id) {
  return find_in_tree(
      socket, [id](const nlohmann::json& n) { return n.value("id", std::int64_t{-1}) == id; });
}

std::vector<SwayOutput> sway_outputs(const std::string& socket) {
  std::vector<SwayOutput> out;
  auto reply = sway_request(socket, kGetOutputs);
  if (!reply) return out;
  auto list = nlohmann::json::parse(*reply, nullptr, false);
  // Malformed JSON parses to a discarded value, which is no array either, so this test covers both
  // cases.
  if (!list.is_array()) return out;
  for (const auto& o : list) {
    if (!o.is_object() || !o.value("active", false)) continue;
    SwayOutput s;
    if (o.contains("name") && o["name"].is_string()) s.name = o["name"].get<std::string>();
    s.rect = rect_of(o);
    if (o.contains("scale") && o["scale"].is_number()) s.scale = o["scale"].get<double>();
    // A scale of zero or below, say -1, becomes 1.0.
    if (s.scale <= 0) s.scale = 1.0;
    out.push_back(std::move(s));
  }
  return out;
}

std::string sway_socket_now() {
  const char* s = std::getenv("SWAYSOCK");
  return s ? s : "";
}

}  // namespace tv::port::native
