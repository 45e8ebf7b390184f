/*
 * Makes signatures for updater tests by running the minisign tool as a child process, and plays an
 * updater whose answers a test sets beforehand. The key pair, its signatures and the data it signs
 * are files in one temporary folder, read back and passed on as base64. On the scripted side, one
 * owner holds the answers, errors and counters under a mutex, and the updaters it builds only
 * forward to it, so a test scripts and inspects them all in one place.
 */
#include "support/fake_updater.h"

#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tv::testing {

namespace {

// Runs argv (no shell); throws when it does not end with 0.
void run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The tool talks on its terminal; a test wants none of it.
    std::freopen("/dev/null", "w", stdout);
    ::execvp(args[0], args.data());
    // Reached only when execvp fails, for instance when the tool isn't installed; 127 then makes
    // the parent throw. _Exit skips the exit handlers and static destructors this child copied
    // from the test program.
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal counts as failure too. The message reads argv[1], so a command needs at
  // least one argument.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + argv[0] + " " + argv[1]);
}

}  // namespace

std::string base64_of(const std::string& bytes) {
  // Four characters for each group of three bytes begun, plus the NUL that EVP_EncodeBlock
  // appends: 5 bytes give 4 * 2 + 1 = 9. It returns 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // Malformed text yields an empty string, the same as empty input does.
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so its result is a multiple of three.
  // "aGk=" gives 3; the one '=' takes it down to 2, leaving "hi".
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --len;
  out.resize(len);
  return out;
}

MinisignKeyPair::MinisignKeyPair() {
  run({"minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
       (dir_ / "key.sec").string()});
}

std::string MinisignKeyPair::public_key_base64() const {
  return base64_of(read_text(dir_ / "key.pub"));
}

std::string MinisignKeyPair::sign_base64(const std::filesystem::path& file, bool legacy,
                                         const std::string& trusted_comment) const {
  // Each call writes the same signature file, so its text is read back before returning and a
  // later call may replace it.
  const auto sig = dir_ / "out.sig";
  std::vector<std::string> argv = {"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                   "-m",       file.string(),  "-x", sig.string(),
                                   "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  run(argv);
  return base64_of(read_text(sig));
}

std::string MinisignKeyPair::sign_bytes_base64(const std::string& bytes, bool legacy,
                                               const std::string& trusted_comment) const {
  const auto file = dir_ / "data.bin";
  write_text(file, bytes);
  return sign_base64(file, legacy, trusted_comment);
}

// Holds nothing but a reference to its owner, which must therefore outlive it. `finished` is
// called only after a successful download, and after next_download has released the owner's mutex,
// so the callback may query the owner without deadlock.
class ScriptedUpdater final : public update::Updater {
 public:
  explicit ScriptedUpdater(ScriptedUpdaters& owner) : owner_(owner) {}
  Result<std::optional<update::AvailableUpdate>> check() override { return owner_.next_check(); }
  Result<std::shared_ptr<update::Package>> download(const update::AvailableUpdate& u,
                                                    const update::DownloadEvents& e) override {
    auto r = owner_.next_download(u);
    if (r && e.finished) e.finished();
    return r;
  }

 private:
  ScriptedUpdaters& owner_;
};

Result<std::unique_ptr<update::Updater>> ScriptedUpdaters::build(std::vector<http::Header> headers,
                                                                 std::stop_token) {
  std::lock_guard lock(mu_);
  // Recorded before the error check, so builds() also lists the attempts that failed.
  builds_.push_back(headers);
  if (build_error_) return err(*build_error_);
  return std::unique_ptr<update::Updater>(std::make_unique<ScriptedUpdater>(*this));
}

void ScriptedUpdaters::answer_checks(
    std::vector<Result<std::optional<update::AvailableUpdate>>> answers) {
  std::lock_guard lock(mu_);
  // Replaces whatever was left of an earlier script; the count of checks runs on.
  answers_.assign(answers.begin(), answers.end());
}

void ScriptedUpdaters::fail_build(std::string error) {
  std::lock_guard lock(mu_);
  build_error_ = std::move(error);
}

void ScriptedUpdaters::fail_downloads(std::string error) {
  std::lock_guard lock(mu_);
  download_error_ = std::move(error);
}

std::vector<std::vector<http::Header>> ScriptedUpdaters::builds() const {
  std::lock_guard lock(mu_);
  return builds_;
}

int ScriptedUpdaters::checks() const {
  std::lock_guard lock(mu_);
  return checks_;
}

int ScriptedUpdaters::downloads() const {
  std::lock_guard lock(mu_);
  return downloads_;
}

Result<std::optional<update::AvailableUpdate>> ScriptedUpdaters::next_check() {
  std::lock_guard lock(mu_);
  ++checks_;
  if (answers_.empty()) return std::optional<update::AvailableUpdate>();
  auto answer = answers_.front();
  // The last answer stays in the queue: scripted A, B, the checks get A, B, B and so on.
  if (answers_.size() > 1) answers_.pop_front();
  return answer;
}

Result<std::shared_ptr<update::Package>> ScriptedUpdaters::next_download(
    const update::AvailableUpdate&) {
  std::lock_guard lock(mu_);
  // Counts refused downloads as well; packages_ below advances only for those that go on to write
  // a file.
  ++downloads_;
  if (download_error_) return err(*download_error_);
  // A fresh number for each package keeps a later download from overwriting the file of an earlier
  // one.
  auto path = folder_ / (".package-" + std::to_string(++packages_));
  write_text(path, package_bytes);
  return std::make_shared<update::Package>(path, package_bytes.size());
}

update::AvailableUpdate offered_update(std::string version, std::string running) {
  update::AvailableUpdate u;
  u.version = std::move(version);
  u.current_version = std::move(running);
  // The .invalid domain is reserved never to resolve, so a stray real fetch can't reach a server.
  u.url = "https://example.invalid/package";
  return u;
}

std::shared_ptr<update::UpdateServices> scripted_update_services(
    const std::filesystem::path& executable, std::shared_ptr<ScriptedUpdaters>* updaters) {
  auto scripted = std::make_shared<ScriptedUpdaters>(executable.parent_path());
  if (updaters) *updaters = scripted;
  auto services = std::make_shared<update::UpdateServices>();
  services->updaters = scripted;
  services->installer = std::make_shared<update::UpdateInstaller>(
      std::make_shared<update::ExecutableSwap>(executable),
      executable.parent_path() / "updating_from", "2.12.2");
  return services;
}

}  // namespace tv::testing
