// A private sound server for tests: a null sink (whose monitor is the
// default source, so what is played into the sink comes back as the
// microphone) and a native-protocol socket in a fresh temporary folder. The
// server gets its own HOME and runtime folder, so it never meets the
// developer's sound setup. Stopped when the object goes.
//
// Two kinds: PulseAudio itself, or PipeWire with its Pulse server and
// session manager (pipewire, wireplumber, pipewire-pulse, and a D-Bus
// session bus of their own); either answers the same client library on the
// same kind of socket. Either can be killed and started again, as a sound
// server is restarted on a desktop.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tv::testing {

enum class SoundServerKind { PulseAudio, PipeWire };

// "PulseAudio" or "PipeWire", for test names.
const char* sound_server_name(SoundServerKind kind);

class PulseServer {
 public:
  struct Options {
    std::string sink_name = "mic";
    unsigned rate = 48000;
    unsigned channels = 2;
    SoundServerKind kind = SoundServerKind::PulseAudio;
    // pactl commands (without "pactl") run after each start, before the
    // default source is set: the devices a test adds, which a restarted
    // server has to be given again.
    std::vector<std::vector<std::string>> setup = {};
    // The default source after each start (empty: the sink's monitor).
    std::string default_source = {};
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
  // pactl with the server's address; its exit code.
  int pactl(std::vector<std::string> args) const;
  // What pactl printed (stdout), or nothing when it failed.
  std::optional<std::string> pactl_output(std::vector<std::string> args) const;

  // Ends the server's processes with `signal` and waits for them.
  void kill(int signal);
  // Starts the server again as it was first started (the setup and the
  // default source included); false, with start_error(), when it did not
  // come up.
  bool start();

 private:
  std::vector<std::string> environment() const;
  void launch();
  bool wait_until_up();
  bool set_up_devices();

  Options options_;
  TempDir dir_;
  std::filesystem::path socket_;
  std::vector<pid_t> pids_;  // the server's processes, started in this order
  pid_t bus_pid_ = -1;       // PipeWire's session bus, kept across restarts
  std::string bus_address_;
  std::string error_;
};

// `text` spoken by espeak-ng, padded or cut to exactly `seconds`, as the
// WAV file `out` (a scratch file beside it holds the raw speech); false
// when either tool fails.
bool make_spoken_wav(const std::filesystem::path& out, const std::string& text, int seconds);

}  // namespace tv::testing
