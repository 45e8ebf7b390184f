// The updater as the pages reach it through the framework operations
// "updater:check" (with the headers the page passes), then
// "updater:download_and_install" of what it offered (progress on the
// page's channel) and "resources:close" to let the offer go. The page
// restarts the program itself afterwards. The pages' own check is how a
// mandatory update reaches the program (they then set the update-required
// flag); its install does not log the launch and menu checks' lines.
//
// Threads: handle() is called on the main thread and never blocks: the
// network and the install run on the task pool.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "port/page_bridge.h"
#include "update/update_install.h"
#include "update/updater.h"

namespace tv::update {

class PageUpdater : public std::enable_shared_from_this<PageUpdater> {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // `stop` is the program's stop (its quit): every check and download of
  // the pages ends when it fires, whatever the peer does.
  PageUpdater(std::shared_ptr<Updaters> updaters, std::shared_ptr<UpdateInstaller> installer,
              std::shared_ptr<port::PageEvents> events, Post post, std::stop_token stop);

  // Answers `op` when it is one of the three, and then answers true.
  bool handle(const std::string& label, const std::string& op, const std::string& args_json,
              const port::InvokeReply& reply);

 private:
  struct Offer {
    std::shared_ptr<Updater> updater;
    AvailableUpdate update;
  };
  void check(const std::string& args_json, const port::InvokeReply& reply);
  void download_and_install(const std::string& label, const std::string& args_json,
                            const port::InvokeReply& reply);

  std::shared_ptr<Updaters> updaters_;
  std::shared_ptr<UpdateInstaller> installer_;
  std::shared_ptr<port::PageEvents> events_;
  Post post_;
  const std::stop_token stop_;
  std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Offer> offers_;
};

}  // namespace tv::update
