// The pages and the page bridge over HTTP on 127.0.0.1, for page tests in a
// real browser against the real back-end. Every request must come from the
// host's own origin (its Host, and its Origin and Sec-Fetch-Site where the
// browser sends them) and carry the per-run token (the first page address
// gives it as `__token`, which sets a cookie); anything else is refused
// with 403. Saved recordings are answered, as in the desktop host, by the
// local-file server (port/local_file_server.h). Each page is a window by the
// label its address names (`__label`). It plays the pages role of the window
// host (PageHost); windows and the rest are the desktop host's.
//
// Threads: the host runs its own main thread ("page-main"); the invoke and
// page-event handlers are called there; main_runner() posts to it, for the
// parts a test builds over this host.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "port/page_bridge_core.h"
#include "port/page_files.h"
#include "port/page_host.h"

namespace tv::port::testing {

struct BrowserHostOptions {
  std::function<std::optional<std::filesystem::path>()> config_dir;
  std::span<const EmbeddedFile> files = embedded_page_files();
};

class BrowserPageHost final : public PageHost {
 public:
  static Result<std::unique_ptr<BrowserPageHost>> start(BrowserHostOptions options);
  ~BrowserPageHost() override;
  BrowserPageHost(const BrowserPageHost&) = delete;
  BrowserPageHost& operator=(const BrowserPageHost&) = delete;

  int port() const;
  const std::string& token() const;
  // The runner of the host's main thread; valid while the host lives.
  std::shared_ptr<MainRunner> main_runner() const;
  // "http://127.0.0.1:{port}/index.html?view={label}&__label={label}&__token={token}"
  std::string page_url(const std::string& label) const;

  // --- PageHost --- call before the first page connects (any thread).
  void set_invoke_handler(InvokeHandler handler) override;
  void set_page_event_handler(std::function<void(const PageEmitted&)> handler) override;
  std::shared_ptr<PageEvents> page_events() override;
  // The framework operations beyond the page events (the window's, the
  // updater's, …); by default every one is not available.
  void set_operation_handler(OperationHandler handler);

  // A test's stand-in for files dragged onto the window `label` and
  // dropped there: its pages hear "window:drag-enter" and then
  // "window:drag-drop" with the paths, as the desktop host tells them.
  void drop_files(const std::string& label, const std::vector<std::string>& paths, int x = 0,
                  int y = 0);

  struct Impl;

 private:
  explicit BrowserPageHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::port::testing
