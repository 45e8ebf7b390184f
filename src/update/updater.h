// The updater: asks the update endpoint whether a newer version exists and
// downloads and verifies its package.
//
// The endpoint answers GET "{base}/api/desktop/update/{target}-{arch}
// ?current={version}" with 204 when there is nothing newer, or 200 with a
// JSON object holding `version`, `url`, `signature` (base64 of a minisign
// signature file) and optionally `notes`, `pub_date` and `mandatory`. Only a
// strictly newer version is offered, and never one that was installed
// before without changing the running version (see install_record.h); such
// an offer is logged as refused and answered as no update.
//
// A package is the program's executable. It is streamed to a temporary file
// beside the program (never kept whole in memory) with a size cap and a
// stall limit (a reply announcing more than the cap is refused at its
// head), and its signature is checked against the build's key before
// anyone may install it. The signature binds the package to the offer: its
// trusted comment must name exactly the offered version (see
// signed_package_version), so a genuine older package, or one signed for
// another version, is never installed as the one offered. The check's headers go with the download,
// but the bearer header only to an https address of the endpoint's own origin (or plain loopback
// http in a test build).
//
// Threads: an Updater blocks on the network; use it from a task or a
// background thread, one call at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "runtime/result.h"
#include "update/install_record.h"

namespace tv::update {

struct UpdaterConfig {
  // The endpoint with the placeholders {{target}}, {{arch}} and
  // {{current_version}}.
  std::string endpoint;
  // Base64 text of the minisign public-key file packages must verify against.
  std::string pubkey;
  std::string current_version;
  std::string target = "linux";
  std::string arch = "x86_64";
  // Where packages are downloaded to: the folder of the executable they
  // replace, so that the install is a rename within one file system.
  std::filesystem::path package_folder;
  std::string user_agent;
  std::chrono::milliseconds check_timeout{30'000};
  // No progress on the download for this long ends it.
  std::chrono::milliseconds stall_limit{120'000};
  std::uint64_t max_package_bytes = 1ull << 30;
  // The last install's record; its refused version is never offered.
  std::shared_ptr<const InstallRecord> installed;
};

// The endpoint's offer.
struct AvailableUpdate {
  std::string version;
  std::string current_version;  // the running version the check compared with
  std::string url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  bool mandatory = false;
  std::string raw_json;  // the endpoint's reply as it came, for the pages
  // The headers of the check, which the download sends too.
  std::vector<http::Header> headers;
};

// A downloaded and verified package: a file beside the program, removed
// when the last holder lets it go, unless it has been installed (moved).
class Package {
 public:
  Package(std::filesystem::path path, std::uint64_t size) : path_(std::move(path)), size_(size) {}
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  void set_size(std::uint64_t size) { size_ = size; }
  // The file has been renamed into place; nothing is left to remove.
  void mark_installed() { installed_ = true; }

 private:
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  bool installed_ = false;
};

// What a download reports as it goes (each may be empty).
struct DownloadEvents {
  // With the announced length, when the reply gave one; before the first chunk.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_bytes)> chunk;
  std::function<void()> finished;
};

// One set-up updater: its check and the download of what it offered.
class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing when no newer version is offered; an error with its text.
  virtual Result<std::optional<AvailableUpdate>> check() = 0;
  // The verified package, or the failure text (see update_download.h for the
  // texts the launch and menu checks log).
  virtual Result<std::shared_ptr<Package>> download(const AvailableUpdate& update,
                                                    const DownloadEvents& events) = 0;
};

// Sets up updaters.
class Updaters {
 public:
  virtual ~Updaters() = default;
  // An updater whose requests carry `headers`; fails when a header name or
  // value is not one the HTTP layer sends.
  // `stop` cancels its requests.
  virtual Result<std::unique_ptr<Updater>> build(std::vector<http::Header> headers,
                                                 std::stop_token stop = {}) = 0;
};

// Updaters over the program's HTTP client. Built once at start: it removes
// the packages an earlier run left in the package folder (a download cut
// off by a crash), regular files of the download's own name only.
std::shared_ptr<Updaters> http_updaters(UpdaterConfig config);

// The endpoint with its placeholders filled.
std::string fill_endpoint(const UpdaterConfig& config);

}  // namespace tv::update
