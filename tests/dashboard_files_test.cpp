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
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;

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
  TempDir home;
  const auto config = home / "config" / "com.talvoruna.desktop";
  const auto recordings = config / "recordings";
  plant_recording(recordings, "old-saved", 40, "saved");
  plant_recording(recordings, "old-not-in-account", 40, std::nullopt);
  plant_recording(recordings, "old-needs-transcript", 40, "saved", "lines-unsent");
  plant_recording(recordings, "recent", 5, "saved");
  const auto talk = home / "Music" / "talk.mp3";
  const auto other = home / "Music" / "other.mp3";
  write_file(talk, 10 * 1'048'576);
  write_file(other, 10 * 1'048'576);

  const std::vector<std::string> env = {"HOME=" + home.path().string()};
  ChildProcess probe(
      {std::string(TALVORUNA_BINARY_DIR) + "/tests/dashboard_files_probe", config.string()}, env,
      true);
  std::string base, token;
  for (int i = 0; i < 2; ++i) {
    auto line = probe.read_line(60s);
    ASSERT_TRUE(line) << "the probe did not start";
    ASSERT_NE(*line, "FAIL trusted port")
        << "127.0.0.1:18790, the build's loopback staging address, is taken by another program";
    if (line->rfind("BASE ", 0) == 0) base = line->substr(5);
    if (line->rfind("TOKEN ", 0) == 0) token = line->substr(6);
  }
  ASSERT_FALSE(base.empty());

  const std::string shots = std::string(TALVORUNA_BINARY_DIR) + "/screenshots";
  ChildProcess node({"node", std::string(TALVORUNA_SOURCE_DIR) + "/frontend/e2e/dashboard_files.mjs",
                     base, token, shots, talk.string(), other.string()},
                    env, true);
  std::vector<std::string> failures;
  int passed = 0;
  while (auto line = node.read_line(180s)) {
    if (line->rfind("PASS ", 0) == 0) ++passed;
    if (line->rfind("FAIL ", 0) == 0) failures.push_back(*line);
  }
  EXPECT_EQ(node.wait_exit(), 0);
  probe.write_line("quit");
  EXPECT_EQ(probe.wait_exit(), 0);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  EXPECT_EQ(passed, 36);

  // On disk: the pruned folder is gone, the kept ones are whole.
  EXPECT_FALSE(std::filesystem::exists(recordings / "old-saved"));
  for (const char* kept : {"old-not-in-account", "old-needs-transcript", "recent"})
    EXPECT_TRUE(std::filesystem::exists(recordings / kept / "recording.wav")) << kept;
}

}  // namespace
}  // namespace tv
