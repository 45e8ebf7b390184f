/*
 * Drives the two child programs of the browser checks and turns their output lines into something
 * a test can query. A probe's lines are filed by first word as they are read, and the lookups see
 * only what some read call has already taken in. A node run is read through in one call and summed
 * up as passes, failures and exit status.
 */
#include "support/page_probe.h"

#include <utility>

namespace tv::testing {

namespace {

std::vector<std::string> with_home(const TempDir& home, std::vector<std::string> env) {
  env.insert(env.begin(), "HOME=" + home.path().string());
  return env;
}

std::vector<std::string> probe_argv(
    const std::string& name, const TempDir& home,
    const std::function<std::vector<std::string>(const std::filesystem::path&)>& args) {
  std::vector<std::string> argv = {std::string(TALVORUNA_BINARY_DIR) + "/tests/" + name};
  for (auto& a : args(home.path())) argv.push_back(std::move(a));
  return argv;
}

}  // namespace

// Relies on the members' declaration order: home_ exists before env_ and child_ use it, and `args`
// has laid out its files before the probe starts.
PageProbe::PageProbe(
    const std::string& name,
    const std::function<std::vector<std::string>(const std::filesystem::path&)>& args,
    std::vector<std::string> env)
    : env_(with_home(home_, std::move(env))),
      child_(probe_argv(name, home_, args), env_, true) {}

bool PageProbe::read_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  while (auto line = child_.read_line(timeout)) {
    last_ = *line;
    // Only the first space splits: "LOG a b" files "a b" under LOG, while a bare "READY" files an
    // empty string, so that marked() finds it.
    const auto space = line->find(' ');
    if (space == std::string::npos)
      lines_[*line].emplace_back();
    else
      lines_[line->substr(0, space)].push_back(line->substr(space + 1));
    if (done()) return true;
  }
  return false;
}

bool PageProbe::read_until_mark(const std::string& mark, std::chrono::milliseconds timeout) {
  // The emptiness test keeps a blank line from matching an empty mark, which must read on to the
  // end.
  return read_until([&] { return !mark.empty() && last_ == mark; }, timeout);
}

bool PageProbe::read_until_said(std::initializer_list<std::string_view> words,
                                std::chrono::milliseconds timeout) {
  const auto all_said = [&] {
    for (auto w : words)
      if (!lines_.count(std::string(w))) return false;
    return true;
  };
  // Words filed by an earlier read count, so the call doesn't wait for a further line that may
  // never come.
  return all_said() || read_until(all_said, timeout);
}

std::string PageProbe::said(const std::string& word) const {
  const auto it = lines_.find(word);
  return it == lines_.end() || it->second.empty() ? std::string() : it->second.back();
}

std::vector<std::string> PageProbe::all(const std::string& word) const {
  const auto it = lines_.find(word);
  return it == lines_.end() ? std::vector<std::string>{} : it->second;
}

int PageProbe::quit(std::chrono::milliseconds timeout) {
  child_.write_line("quit");
  // Lines the probe prints while ending are still filed for said() and all().
  read_until_mark("", timeout);
  return child_.wait_exit();
}

NodeChecks run_node_checks(const std::string& script, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, std::chrono::milliseconds timeout,
                           const std::function<void(const std::string&)>& seen) {
  std::vector<std::string> argv = {"node",
                                   std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/" + script};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess node(argv, env, true);
  NodeChecks out;
  // Also stops on a timeout, so the counts may cover only part of the script.
  while (auto line = node.read_line(timeout)) {
    if (seen) seen(*line);
    if (line->rfind("PASS ", 0) == 0) ++out.passed;
    if (line->rfind("FAIL ", 0) == 0) out.failures.push_back(*line);
  }
  out.exit_status = node.wait_exit();
  return out;
}

}  // namespace tv::testing
