// The dashboard's file transcription card and "Keep recordings" in Debian's
// Chromium (Playwright) over the browser page host, with the program's
// settings, account, history, recording and file transcription commands and
// the fake service. The pages send the sign-in token only to the program's
// own service bases, so the fake answers at the build's loopback staging
// address: this test must listen there and waits for it like the other
// tests of code that takes its address from the settings.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "config/stored_records.h"
#include "support/page_probe.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::string chunk(65'536, '\0');
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 13);
  for (std::size_t left = size; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A finished call recording in its folder, started `days` ago.
void plant_recording(const std::filesystem::path& recordings, const std::string& id, int days,
                     std::optional<std::string> cloud,
                     std::optional<std::string> needs_recovery = std::nullopt) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  RecordingMeta m;
  m.id = id;
  m.mode = "meeting";
  m.started_at_ms = static_cast<std::uint64_t>(now - days * 86'400'000LL);
  m.duration_secs = 600;
  m.status = "ready";
  m.file = "recording.wav";
  m.size_bytes = 4096;
  m.cloud = std::move(cloud);
  m.needs_recovery = std::move(needs_recovery);
  write_file(recordings / id / "recording.wav", 4096);
  std::ofstream(recordings / id / "meta.json") << recording_meta_to_json(m).dump();
}

TEST(DashboardFilesAtStagingAddress, DroppedFileTranscribedWithProgressAndOldRecordingsPruned) {
  std::filesystem::path recordings, talk, other;
  testing::PageProbe probe("dashboard_files_probe", [&](const std::filesystem::path& home) {
    const auto config = home / "config" / "com.talvoruna.desktop";
    recordings = config / "recordings";
    plant_recording(recordings, "old-saved", 40, "saved");
    plant_recording(recordings, "old-not-in-account", 40, std::nullopt);
    plant_recording(recordings, "old-needs-transcript", 40, "saved", "lines-unsent");
    plant_recording(recordings, "recent", 5, "saved");
    talk = home / "Music" / "talk.mp3";
    other = home / "Music" / "other.mp3";
    write_file(talk, 10 * 1'048'576);
    write_file(other, 10 * 1'048'576);
    return std::vector<std::string>{config.string()};
  });
  // The probe first waits its turn for the staging address, which the other
  // tests of code that reads its address from the settings hold one at a time.
  const bool started = probe.read_until_said({"BASE", "TOKEN"}, 300s);
  ASSERT_NE(probe.last_line(), "FAIL trusted port")
      << "127.0.0.1:18790, the build's loopback staging address, is taken by another program";
  ASSERT_TRUE(started) << "the probe did not start";

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  const auto checks = testing::run_node_checks(
      "dashboard_files.mjs",
      {probe.said("BASE"), probe.said("TOKEN"), shots, talk.string(), other.string()},
      probe.env(), 180s);
  EXPECT_EQ(checks.exit_status, 0);
  EXPECT_EQ(probe.quit(), 0);
  EXPECT_TRUE(checks.failures.empty()) << ::testing::PrintToString(checks.failures);
  EXPECT_EQ(checks.passed, 36);

  // On disk: the pruned folder is gone, the kept ones are whole.
  EXPECT_FALSE(std::filesystem::exists(recordings / "old-saved"));
  for (const char* kept : {"old-not-in-account", "old-needs-transcript", "recent"})
    EXPECT_TRUE(std::filesystem::exists(recordings / kept / "recording.wav")) << kept;
}

}  // namespace
}  // namespace tv
