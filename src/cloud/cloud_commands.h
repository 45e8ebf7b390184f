// What the pages ask of the copies of call recordings kept in the account:
// the listing (read page by page, at most 20 pages, duplicates dropped and
// copies waiting for deletion hidden) and a link to play one copy.
// Deleting a recording is the recordings' own command, which hands the
// account's part to the delete task (CloudCopies::delete_cloud_copy).
//
// Neither command keeps state between calls, consults the upload loop's
// back-off or reads the `cloud_audio` switch.
//
// Threads: each call blocks for its exchanges; the commands run as tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/subsystem.h"
#include "cloud/cloud_deletes.h"
#include "cloud/cloud_records.h"
#include "runtime/result.h"
#include "runtime/secret_text.h"

namespace tv::cloud {

inline constexpr std::chrono::seconds kCloudCommandTimeout{20};
inline constexpr int kMaxListPages = 20;
// The listing's replies together, and any one page of them: a service that
// answers with huge pages must not make the program hold gigabytes for one
// command (a hundred records take some tens of kilobytes).
inline constexpr std::size_t kMaxListingBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxListPageBytes = 2 * 1024 * 1024;

inline constexpr std::string_view kNotOnYourAccount = "That call isn't on your account.";
inline constexpr std::string_view kSignInToPlay = "Sign in to play this call.";
inline constexpr std::string_view kCantReachService =
    "Couldn't reach Talvoruna. Check your connection and try again.";
inline constexpr std::string_view kAudioNotOnAccount =
    "The audio for this call isn't on your account.";
inline constexpr std::string_view kCantPlayNow =
    "The audio can't be played right now. Try again in a moment.";
inline constexpr std::string_view kNotSignedIn = "Not signed in";

// What the commands use of the rest of the program; every member required.
struct CloudCommandParts {
  // The stored sign-in token, or nothing; blocks on the credential store.
  std::function<std::optional<SecretText>()> fetch_token;
  // The API base address, read afresh for every call.
  std::function<std::string()> api_base;
  // The copies waiting for deletion, hidden from the listing.
  std::shared_ptr<const CloudDeleteQueue> deletes;
  std::function<void(std::string_view)> log;
};

class CloudRecordingCommands {
 public:
  explicit CloudRecordingCommands(CloudCommandParts parts);

  // list_cloud_recordings.
  Result<CloudRecordingList> list() const;
  // cloud_recording_url: an address that begins with "https://".
  Result<std::string> play_url(const std::string& id) const;

 private:
  CloudCommandParts parts_;
};

class CloudAudioLoop;

// The cloud recordings as the program runs them: their two page commands
// and the cloud-audio loop, which the start-up sequence starts (through
// start_loop) and stop() ends.
class CloudRecordingsSubsystem final : public bridge::Subsystem {
 public:
  CloudRecordingsSubsystem(std::shared_ptr<const CloudRecordingCommands> commands,
                           std::shared_ptr<CloudAudioLoop> loop);
  std::string_view name() const override { return "cloud recordings"; }
  void register_commands(bridge::CommandSink& sink) override;
  void start_loop();
  void stop() override;

 private:
  std::shared_ptr<const CloudRecordingCommands> commands_;
  std::shared_ptr<CloudAudioLoop> loop_;
};

}  // namespace tv::cloud
