// The browser checks' two programs: a probe of this build (tests/tools/)
// that serves the real pages over the browser page host and says on its
// output what it saw ("BASE http://…", "LOG …", a bare "READY"), and node
// running one of frontend/e2e/*.mjs against it, which prints "PASS name" or
// "FAIL name: …" per check.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv::testing {

class PageProbe {
 public:
  // Starts the probe `name` with HOME set to a fresh folder and `env`
  // added; `args` gives its arguments from that home, and may first lay out
  // in it what the probe is to find.
  PageProbe(const std::string& name,
            const std::function<std::vector<std::string>(const std::filesystem::path& home)>& args,
            std::vector<std::string> env = {});

  const std::filesystem::path& home() const { return home_.path(); }
  // HOME and the variables given: for node and any other child of the test.
  const std::vector<std::string>& env() const { return env_; }

  // Reads the probe's lines, each filed under its first word, until `done`
  // holds after a line; false when the output ends or a line takes longer
  // than `timeout`.
  bool read_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Until the bare line `mark`; with an empty mark, to the output's end.
  bool read_until_mark(const std::string& mark, std::chrono::milliseconds timeout);
  // Until each of `words` has been said at least once.
  bool read_until_said(std::initializer_list<std::string_view> words,
                       std::chrono::milliseconds timeout);

  // What followed `word` on its last line; empty when it was never said.
  std::string said(const std::string& word) const;
  // What followed `word` on each of its lines, in order.
  std::vector<std::string> all(const std::string& word) const;
  bool marked(const std::string& mark) const { return lines_.count(mark) != 0; }
  // The last line read.
  const std::string& last_line() const { return last_; }

  void write_line(const std::string& line) { child_.write_line(line); }
  // Says "quit", reads the rest and waits for the probe's end; its status.
  int quit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  TempDir home_;
  std::vector<std::string> env_;
  ChildProcess child_;
  std::map<std::string, std::vector<std::string>> lines_;
  std::string last_;
};

struct NodeChecks {
  int passed = 0;
  std::vector<std::string> failures;  // the "FAIL …" lines
  int exit_status = -1;
};

// Runs node on frontend/e2e/`script` with `args`; every line it prints goes
// to `seen` first (when given). A line that takes longer than `timeout`
// ends the reading.
NodeChecks run_node_checks(const std::string& script, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, std::chrono::milliseconds timeout,
                           const std::function<void(const std::string&)>& seen = {});

}  // namespace tv::testing
