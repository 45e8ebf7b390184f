// Saved recordings for the program's own pages over loopback HTTP. WebKit's
// media pipeline plays only addresses GStreamer has a source for (http,
// https, blob), never a custom scheme, so a recording a page plays in an
// audio element is answered here: on 127.0.0.1 at a port the system picks,
// below a random path prefix that only the pages are given, with the same
// checks as every local-file answer (regular files under the recordings
// folder only) and single byte ranges.
//
// Threads: a listening thread of its own and a thread per connection (at
// most 8 at once, one request each); start and destroy it from one thread.
// The stop ends every answer in flight at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/result.h"

namespace tv::port {

class LocalFileServer {
 public:
  using ConfigDir = std::function<std::optional<std::filesystem::path>()>;

  // Listens at once; `config_dir` is asked at each request (empty, or
  // nothing, refuses every file); `page_origin` is the origin whose pages
  // may read the answers from script.
  static Result<std::unique_ptr<LocalFileServer>> start(ConfigDir config_dir,
                                                        std::string page_origin);
  // Stops listening and ends the answers in flight.
  ~LocalFileServer();
  LocalFileServer(const LocalFileServer&) = delete;
  LocalFileServer& operator=(const LocalFileServer&) = delete;

  // "http://127.0.0.1:PORT/PREFIX/": a local-file address is this followed by
  // the percent-encoded path.
  const std::string& base() const;

 private:
  struct Impl;
  explicit LocalFileServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::port
