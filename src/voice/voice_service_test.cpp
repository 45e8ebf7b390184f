/*
 * Checks when VoiceService gives a call its voices. Both tests work in a temporary directory with
 * a one-byte model file and a loader that fails, since begin_call needs the file to exist but
 * doesn't load it. The first goes through the refused settings and then a rejoin; the second adds
 * the model between two tries on the same service.
 */
#include "voice/voice_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "voice/book_file.h"

namespace tv::voice {
namespace {

namespace fs = std::filesystem;

TEST(VoiceService, OnlyMeetingAndSalesCallsWithVoiceMemoryGetVoices) {
  // The process id keeps test runs at the same time apart; remove_all clears what an aborted run
  // with the same id left.
  const fs::path dir =
      fs::temp_directory_path() / ("voice_service_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "res" / "voice");
  std::ofstream(dir / "res" / "voice" / std::string(kVoiceModelFileName)) << "x";
  VoiceService::Config config;
  config.resource_dir = dir / "res";
  config.loader = VoiceModelLoader(
      []() -> Result<std::unique_ptr<SpeakerEmbedder>> { return err("none here"); });
  VoiceService service(config);
  service.start();

  CallVoiceStart call;
  call.session_id = "S";
  call.recordings_dir = dir / "rec";
  call.voice_memory = true;
  // "Meeting" is refused because the mode is compared with its case.
  for (const char* mode : {"interview", "coding", "Meeting"}) {
    call.mode = mode;
    EXPECT_FALSE(service.begin_call(call)) << mode;
  }
  call.mode = "sales";
  call.voice_memory = false;
  EXPECT_FALSE(service.begin_call(call));

  // A rejoin finds the earlier part's book and keeps the higher part.
  VoiceBook earlier = fresh_voice_book(default_voice_tuning());
  Person p;
  p.id = 1;
  earlier.persons.push_back(p);
  // Part 2 in the book is higher than the call's own highest_part of 1, so begin_call must report
  // 2.
  earlier.keys[SpeakerKey{2, "1"}] = AssignedKey{1};
  earlier.next_id = 2;
  fs::create_directories(dir / "rec" / "S");
  std::ofstream(dir / "rec" / "S" / "voices.json")
      << encode_voice_book(earlier, kVoiceModelTag).value();
  fs::create_directories(dir / "rec" / "S-2");
  call.mode = "meeting";
  call.voice_memory = true;
  call.rejoin = true;
  call.recording_folder = dir / "rec" / "S-2";
  call.highest_part = 1;
  auto voices = service.begin_call(call);
  ASSERT_TRUE(voices);
  EXPECT_EQ(voices->highest_part, 2u);
  EXPECT_EQ(list_persons(*voices->handle->session).size(), 1u);
  // The loaded book is copied into the new part's folder during the start, before the worker runs.
  EXPECT_TRUE(fs::exists(dir / "rec" / "S-2" / "voices.json"));
  service.stop();  // joins the worker
  {
    // The handle outlives the stop because voices holds it, so its emptied worker slot can be
    // checked.
    std::lock_guard lock(voices->handle->worker_mu);
    EXPECT_FALSE(voices->handle->worker.has_value());
  }
  fs::remove_all(dir);
}

TEST(VoiceService, AModelInTheUsersVoiceFolderAloneTurnsVoicesOn) {
  const fs::path dir =
      fs::temp_directory_path() / ("voice_service_user_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // The resource folder exists but stays empty, so only the user's folder can supply the model.
  fs::create_directories(dir / "res" / "voice");
  fs::create_directories(dir / "share" / "talvoruna" / "voice");
  VoiceService::Config config;
  config.resource_dir = dir / "res";
  config.user_voice_dir = user_voice_model_dir(dir / "share");
  config.loader = VoiceModelLoader(
      []() -> Result<std::unique_ptr<SpeakerEmbedder>> { return err("none here"); });
  VoiceService service(config);
  service.start();
  CallVoiceStart call;
  call.session_id = "S";
  call.mode = "meeting";
  call.voice_memory = true;
  // Nowhere yet: no voices.
  EXPECT_FALSE(service.begin_call(call));
  // The model is looked up anew by each begin_call, so the running service finds it without a
  // restart.
  std::ofstream(dir / "share" / "talvoruna" / "voice" / std::string(kVoiceModelFileName)) << "x";
  auto voices = service.begin_call(call);
  ASSERT_TRUE(voices);
  service.end_call(*voices->handle);
  service.stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tv::voice
