// The diagnostic log upload: a background loop that sends the lines the log
// writer appended to "talvoruna.log" since the last successful pass. First
// pass 15 s after the start, then 60 s after the end of each pass. A pass
// reads at most 512 KiB from the cursor on, keeps the complete lines, turns
// them into masked events and posts them to "{base}/api/telemetry/events",
// at most 500 per request; only when every request was accepted does the
// cursor move past those lines. Without a stored sign-in token a pass does
// nothing. One line is logged when passes start failing, one when they work
// again.
//
// Threads: the loop runs on a thread of its own ("log-upload"); passes never
// overlap. upload_pass() blocks for the whole pass (tests call it directly).
// start() once; stop() ends the loop and waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "bridge/subsystem.h"
#include "runtime/clock.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv::update {

inline constexpr std::chrono::seconds kLogUploadFirstWait{15};
inline constexpr std::chrono::seconds kLogUploadInterval{60};
inline constexpr std::size_t kLogUploadChunkBytes = 524'288;
inline constexpr std::size_t kLogEventsPerRequest = 500;
inline constexpr std::chrono::seconds kLogUploadTimeout{20};

struct LogUploadParts {
  const Clock* clock = nullptr;
  // The settings' api_url, read at the start of each pass.
  std::function<std::string()> api_url;
  // The stored sign-in token: nothing when none is stored, or an error.
  std::function<Result<std::optional<SecretText>>()> load_auth_token;
  // "talvoruna.log" in the log folder.
  std::filesystem::path log_file;
  // The app's folder: the cursor and the device id.
  std::filesystem::path state_folder;
  // The user's profile folder, masked in every message; none when unknown.
  std::optional<std::string> profile;
  std::function<std::string()> os_version;
  // Where the loop's own two lines go.
  std::function<void(std::string_view)> log;
};

class LogUpload {
 public:
  explicit LogUpload(LogUploadParts parts);
  ~LogUpload();
  LogUpload(const LogUpload&) = delete;
  LogUpload& operator=(const LogUpload&) = delete;

  // One pass; the error carries the message logged for a failed pass.
  Status upload_pass(std::stop_token stop = {});
  // The loop's step after a pass: logs a change between failing and working.
  void note_pass_outcome(const Status& outcome);

  void start();
  void stop();

 private:
  void run(std::stop_token stop);

  LogUploadParts parts_;
  bool failure_logged_ = false;
  std::jthread thread_;
};

// Ends the loop with the program's other subsystems (it is started by the
// start-up sequence, after the previous run's report).
class LogUploadSubsystem final : public bridge::Subsystem {
 public:
  explicit LogUploadSubsystem(std::shared_ptr<LogUpload> upload) : upload_(std::move(upload)) {}
  std::string_view name() const override { return "log-upload"; }
  void register_commands(bridge::CommandSink&) override {}
  void stop() override { upload_->stop(); }

 private:
  std::shared_ptr<LogUpload> upload_;
};

}  // namespace tv::update
