/*
 * Asks an endpoint over HTTP for a newer version and streams its package to disk, handing the file
 * out only when its minisign signature holds and names the offered version. http_updaters()
 * returns a factory that sweeps old downloads once, then builds updaters that each have their own
 * client, headers and stop token. check() yields an offer, nothing or an error, and download()
 * takes such an offer back and tests its version again. The Package owns the file from the moment
 * it is created, so each early error return also deletes it.
 */
#include "update/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/assign_or_return.h"
#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "update/minisign.h"
#include "update/version_rules.h"

namespace tv::update {

namespace {

// The ranges are spelled out, so the locale has no say and bytes above 127 are refused.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// The search goes on behind the inserted text, so a value that itself contains `from` is not
// expanded again. `from` must not be empty: it would match at each position and the loop would not
// end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool same_name(std::string_view a, std::string_view b) {
  return text::ascii_lower(a) == text::ascii_lower(b);
}

// The bearer header goes only where the check went: an https address of the
// endpoint's origin, or plain loopback http in a build that allows it.
bool may_carry_credentials(const std::string& url, const std::string& endpoint) {
  auto to = http::url_origin(url);
  auto from = http::url_origin(endpoint);
  if (!to || !from || !(*to == *from)) return false;
  // The origins are equal by now, so looking at the target's scheme settles it for the endpoint
  // too.
  if (to->scheme == "https") return true;
  return to->scheme == "http" && http::is_loopback_host(to->host) &&
         http::plain_loopback_http_allowed();
}

// Packages are downloaded to this name and six random letters or digits
// (mkostemp's), beside the program.
constexpr std::string_view kUpdatePackagePrefix = ".talvoruna-update-";

// The length must fit exactly: ".talvoruna-update-aB3xY9" passes, while five letters or an added
// ".tmp" do not, so files that merely share the prefix are left alone.
bool is_update_package_name(std::string_view name) {
  if (!name.starts_with(kUpdatePackagePrefix) || name.size() != kUpdatePackagePrefix.size() + 6)
    return false;
  for (char c : name.substr(kUpdatePackagePrefix.size())) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A download cut off by a crash or a kill leaves its package behind; none
// is in progress before the first updater is built, so every one found then
// is stale. Only regular files of that name go, looked at without following
// a link: a link or a folder of that name stays, and so does its target.
void remove_stale_update_packages(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // On success the listing owns the descriptor, which stays usable for the calls below until
  // closedir(). Only on failure must it be closed by hand.
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  // The names are gathered first, so that the folder does not change while it is being read.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing)) {
    if (is_update_package_name(e->d_name)) names.emplace_back(e->d_name);
  }
  std::uint64_t removed = 0, bytes = 0;
  for (const auto& name : names) {
    struct stat st {};
    // Working relative to the open descriptor keeps the look and the removal in the same folder,
    // even if its path is renamed meanwhile.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(dir, name.c_str(), 0) != 0) continue;
    ++removed;
    bytes += static_cast<std::uint64_t>(st.st_size);
  }
  ::closedir(listing);  // closes `dir` too
  if (removed > 0) {
    append_log_line("[update] removed " + std::to_string(removed) + " stale update download" +
                    (removed == 1 ? "" : "s") + " (" + std::to_string(bytes) + " bytes)");
  }
}

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(const UpdaterConfig& config, std::vector<http::Header> headers, http::Client client,
              std::stop_token stop)
      : config_(config),
        headers_(std::move(headers)),
        client_(std::move(client)),
        stop_(std::move(stop)) {}

  // An empty optional means there is nothing to install, which callers must keep apart from an
  // error.
  Result<std::optional<AvailableUpdate>> check() override {
    http::Request req;
    req.url = fill_endpoint(config_);
    req.headers = headers_;
    req.headers.push_back({"Accept", "application/json"});
    req.headers.push_back({"User-Agent", config_.user_agent});
    req.timeout = config_.check_timeout;
    req.stop = stop_;
    http::Reply reply = client_.send(req);
    // A status alone is not enough: a reply cut off midway, by the stop for instance, has one too,
    // and its partial body must not be parsed.
    if (!reply.has_status() || reply.outcome != http::Outcome::Complete) return err(reply.error);
    if (reply.status == 204) return std::optional<AvailableUpdate>();
    if (!reply.success()) {
      return err("the update service answered " + http::status_line_text(reply.status));
    }
    auto parsed = json::parse_bounded(reply.body);
    if (!parsed || !parsed->is_object()) return err("the update service's answer is not an object");
    const json::Json& o = *parsed;
    AvailableUpdate u;
    auto version = json::required_string(o, "version");
    auto url = json::required_string(o, "url");
    auto signature = json::required_string(o, "signature");
    auto notes = json::optional_string(o, "notes");
    auto pub_date = json::optional_string(o, "pub_date");
    if (!version || !url || !signature)
      return err("the update service's answer lacks its version, url or signature");
    u.version = *version;
    u.url = *url;
    u.signature = *signature;
    if (notes) u.notes = *notes;
    if (pub_date) u.pub_date = *pub_date;
    // A value that is not a boolean is ignored and leaves the default, rather than spoiling the
    // whole offer.
    if (const json::Json* m = json::find_member(o, "mandatory"); m && m->is_boolean())
      u.mandatory = m->get<bool>();
    u.raw_json = reply.body;
    u.current_version = config_.current_version;
    // Carried along so that download() can send them again, where it decides anew about the
    // Authorization header.
    u.headers = headers_;
    // Comes before the checks of the address, so an old or equal version counts as "no update"
    // even when its address would be refused.
    if (!is_newer_version(u.version, config_.current_version)) {
      return std::optional<AvailableUpdate>();
    }
    if (config_.installed && config_.installed->refuses(u.version)) {
      append_log_line("[update] refused v" + outside_text(u.version) +
                      ": installing it before left v" + config_.current_version + " running");
      return std::optional<AvailableUpdate>();
    }
    if (!http::is_permitted_url(u.url)) return err("the package address is not allowed");
    return std::optional<AvailableUpdate>(std::move(u));
  }

  Result<std::shared_ptr<Package>> download(const AvailableUpdate& update,
                                            const DownloadEvents& events) override {
    // The offer comes back from the caller, so its version is compared again instead of relying on
    // check() having done so.
    if (!is_newer_version(update.version, config_.current_version)) {
      return err("v" + update.version + " is not newer than the running v" +
                 config_.current_version);
    }
    std::string name =
        (config_.package_folder / (std::string(kUpdatePackagePrefix) + "XXXXXX")).string();
    // Replaces the six X's in place, so from here on `name` is the real path. Their number must
    // match what is_update_package_name() expects, or leftovers would not be swept.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return err("can't write the package beside the program: " +
                 std::string(std::strerror(errno)));
    // Removed again unless it is handed out verified.
    auto package = std::make_shared<Package>(name, 0);

    http::Request req;
    req.url = update.url;
    req.stop = stop_;
    const bool credentials = may_carry_credentials(update.url, fill_endpoint(config_));
    bool has_accept = false;
    for (const auto& h : update.headers) {
      if (same_name(h.name, "Authorization") && !credentials) continue;
      if (same_name(h.name, "Accept")) has_accept = true;
      req.headers.push_back(h);
    }
    if (!has_accept) req.headers.push_back({"Accept", "application/octet-stream"});
    req.headers.push_back({"User-Agent", config_.user_agent});
    // These limits bound a silence, not the whole transfer: a peer that sends a byte each second
    // never meets them, and the stop token is what ends such a download.
    req.stream_limits =
        http::Request::StreamLimits{config_.stall_limit, config_.stall_limit, config_.stall_limit};
    // A reply that announces more than the cap is refused before its body.
    req.max_content_length = config_.max_package_bytes;
    std::uint64_t written = 0;
    std::optional<std::uint64_t> announced;
    bool started = false, too_big = false;
    std::string write_error;
    req.on_progress = [&](const http::Progress& p) {
      // A total of 0 means that the length is not known, and `announced` then stays empty.
      if (p.download_total > 0) announced = p.download_total;
    };
    req.body_sink = [&](std::string_view chunk) {
      if (!started) {
        started = true;
        if (events.started) events.started(announced);
      }
      // Tested before writing, so the file never exceeds either bound: with 10 bytes announced and
      // 8 written, a chunk of 3 would make 11 and ends the transfer.
      if (written + chunk.size() > config_.max_package_bytes ||
          (announced && written + chunk.size() > *announced)) {
        too_big = true;
        return false;
      }
      if (Status s = write_all(fd, chunk); !s) {
        write_error = s.error();
        return false;
      }
      written += chunk.size();
      if (events.chunk) events.chunk(chunk.size());
      return true;
    };
    http::Reply reply = client_.send(req);
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // An error status is reported first, since the body then belongs to the error and not to a
    // package.
    if (reply.has_status() && !reply.success()) {
      return err("`Download request failed with status: " + http::status_line_text(reply.status) +
                 "`");
    }
    // The sink's own reasons come before the outcome: by returning false it breaks off the
    // transfer itself, and the client's error would hide why.
    if (too_big) return err("the package is larger than its limit or its announced length");
    if (!write_error.empty()) return err("can't write the package: " + write_error);
    if (reply.outcome != http::Outcome::Complete) return err(reply.error);
    if (auto length = reply.header("Content-Length")) {
      // Compared as text with the bytes really written. A reply without the header skips this test
      // and rests on the outcome and the signature.
      if (*length != std::to_string(written)) return err("the package arrived incomplete");
    }
    if (!synced) return err("can't write the package: " + std::string(std::strerror(errno)));
    // An empty body never reaches the sink, so `started` is sent here to keep it ahead of
    // `finished`.
    if (!started && events.started) events.started(announced);
    // Tells only that the transfer is over: the checks below can still turn the download into an
    // error.
    if (events.finished) events.finished();
    // Reads the file back by name, so what is verified is what was stored, not the chunks as they
    // passed through memory.
    if (Status s = verify_minisign_file(config_.pubkey, update.signature, name); !s) {
      return err("signature verification failed: " + s.error());
    }
    // Verified, so the comment is the signer's own: it must name the offer.
    auto signature = parse_minisign_signature(update.signature);
    auto signed_for = signature ? signed_package_version(signature->trusted_comment) : std::nullopt;
    if (!signed_for) return err("the package's signature names no version");
    // Stops a genuine but different package from being passed off as the new one: signed for
    // 2.12.0 and offered as 2.13.0, it has a valid signature and is still refused.
    if (*signed_for != update.version) {
      return err("the package is signed for v" + outside_text(*signed_for) +
                 ", not for the offered v" + update.version);
    }
    package->set_size(written);
    return package;
  }

 private:
  const UpdaterConfig config_;
  std::vector<http::Header> headers_;
  http::Client client_;
  std::stop_token stop_;
};

class HttpUpdaters final : public Updaters {
 public:
  explicit HttpUpdaters(UpdaterConfig config) : config_(std::move(config)) {
    // Build the factory before any download into this folder starts: the sweep cannot tell a
    // package in progress from a stale one and would delete it.
    remove_stale_update_packages(config_.package_folder);
  }

  Result<std::unique_ptr<Updater>> build(std::vector<http::Header> headers,
                                         std::stop_token stop) override {
    // Headers are checked here, so a bad one fails the build and no request is ever sent with it.
    for (auto& h : headers) {
      if (!is_header_name(h.name)) return err("invalid header name");
      if (!http::is_safe_header_value(h.value)) return err("invalid header value");
      if (same_name(h.name, "Authorization")) h.sensitive = true;
    }
    TV_ASSIGN_OR_RETURN(auto client, http::ClientBuilder().build());
    // The updater copies the configuration and so does not depend on this factory staying alive.
    return std::unique_ptr<Updater>(
        std::make_unique<HttpUpdater>(config_, std::move(headers), std::move(client), stop));
  }

 private:
  const UpdaterConfig config_;
};

}  // namespace

Package::~Package() {
  // Only a package marked as installed keeps its file. A failed removal is ignored, and the next
  // start's sweep picks the file up.
  if (!installed_ && !path_.empty()) ::unlink(path_.c_str());
}

std::string fill_endpoint(const UpdaterConfig& config) {
  std::string url = config.endpoint;
  replace_all(url, "{{target}}", config.target);
  replace_all(url, "{{arch}}", config.arch);
  // The version is encoded because a character such as "+" has a meaning of its own in a query.
  // Target and arch go in unchanged.
  replace_all(url, "{{current_version}}", text::percent_encode(config.current_version));
  return url;
}

std::shared_ptr<Updaters> http_updaters(UpdaterConfig config) {
  return std::make_shared<HttpUpdaters>(std::move(config));
}

}  // namespace tv::update
