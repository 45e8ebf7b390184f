// What the real program runs in for an end-to-end test: a private X server,
// a PulseAudio server (when the test speaks to it), the Secret Service, the
// fake service and a signed-in home pointing at it. The program reads its
// service address from the settings, and a test build accepts only the
// loopback staging address there: the fake listens on that port.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"
#include "support/program_home.h"
#include "support/pulse_server.h"
#include "support/session_bus.h"
#include "support/x_session.h"

namespace tv::testing {

class ProgramWorld {
 public:
  explicit ProgramWorld(bool sound = true) {
    if (sound) pulse.emplace();
    start_secret_service();
    fake = FakeService::on_trusted_port();
    if (fake) home.emplace(fake->base_url());
  }

  // What did not start, or nothing.
  std::string problem() const {
    if (x.display().empty()) return "Xvfb did not start";
    if (pulse && !pulse->running()) return pulse->start_error();
    if (!fake) return std::string(FakeService::kTrustedPortTaken);
    return "";
  }
  // The program's environment: the home's, on this X server and sound server.
  std::vector<std::string> env() const {
    std::vector<std::string> extra;
    if (pulse) extra.push_back("PULSE_SERVER=" + pulse->server());
    return home->env(x.display(), extra);
  }
  // The built program.
  static std::string program() { return std::string(TALVORUNA_BINARY_DIR) + "/src/talvoruna"; }

  XSession x;
  std::optional<PulseServer> pulse;
  std::unique_ptr<FakeService> fake;
  std::optional<ProgramHome> home;
};

// The one dictation the service was sent: an Ogg Opus file that opusinfo
// accepts, kept as `copy` for a look afterwards.
inline ::testing::AssertionResult one_ogg_upload(FakeService& fake,
                                                 const std::filesystem::path& copy) {
  auto uploads = fake.requests_to("/api/transcribe");
  if (uploads.size() != 1)
    return ::testing::AssertionFailure() << uploads.size() << " uploads instead of one";
  std::string ogg;
  for (const auto& p : uploads[0].parts)
    if (p.name == "file") ogg = p.content;
  if (ogg.substr(0, 4) != "OggS") return ::testing::AssertionFailure() << "no Ogg file sent";
  write_text(copy, ogg);
  if (std::system(("opusinfo '" + copy.string() + "' >/dev/null").c_str()) != 0)
    return ::testing::AssertionFailure() << "opusinfo refuses the file sent";
  return ::testing::AssertionSuccess();
}

}  // namespace tv::testing
