// A private PulseAudio server for tests: a null sink (whose monitor is the
// default source, so what is played into the sink comes back as the
// microphone) and a native-protocol socket in a fresh temporary folder. The
// server gets its own HOME and runtime folder, so it never meets the
// developer's sound setup. Stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tv::testing {

class PulseServer {
 public:
  struct Options {
    std::string sink_name = "mic";
    unsigned rate = 48000;
    unsigned channels = 2;
  };

  PulseServer();
  explicit PulseServer(Options options);
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Empty when the server came up; else why not (with its log).
  const std::string& start_error() const { return error_; }
  bool running() const { return error_.empty(); }

  // "unix:<socket>", as libpulse and the command-line tools take it.
  std::string server() const { return "unix:" + socket_.string(); }
  const std::string& sink() const { return options_.sink_name; }
  std::string monitor() const { return options_.sink_name + ".monitor"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // Plays a sound file into the sink with paplay; waits until it has played.
  bool play(const std::filesystem::path& file) const;

  // Runs a tool (argv, no shell) in the server's environment; its exit code.
  int run(const std::vector<std::string>& argv) const;

 private:
  std::vector<std::string> environment() const;

  Options options_;
  TempDir dir_;
  std::filesystem::path socket_;
  pid_t pid_ = -1;
  std::string error_;
};

// `text` spoken by espeak-ng, padded or cut to exactly `seconds`, as the
// WAV file `out` (a scratch file beside it holds the raw speech); false
// when either tool fails.
bool make_spoken_wav(const std::filesystem::path& out, const std::string& text, int seconds);

}  // namespace tv::testing
