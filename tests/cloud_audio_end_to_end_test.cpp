// A call's recording on its way to the account, in process: a call started
// and stopped through the page commands on scripted sound devices against
// the fake service, with `cloud_audio` on. The call's end wakes the
// cloud-audio loop, which sends the stereo recording to a TLS fake storage
// (a certificate made at test time), tells the service it is complete and
// marks the recording "saved".
#include <gtest/gtest.h>

#include "call/call_command_wiring.h"
#include "support/call_rig.h"
#include "support/cloud_audio_rig.h"
#include "support/page_call.h"

namespace fs = std::filesystem;
using tv::testing::CallRig;
using tv::testing::CloudAudioRig;

TEST(CloudAudioEndToEnd, AFinishedCallsStereoRecordingReachesTheStorageAndIsMarkedSaved) {
  auto audio = std::make_shared<tv::port::FakeAudioHost>();
  tv::WakeSignal wake;
  CallRig::Options o;
  o.real_time = true;
  o.audio = audio;
  o.wake_cloud_audio = [&wake] { wake.notify(); };
  CallRig rig(o);
  rig.serve_call("e2e-c1");
  CloudAudioRig cloud(rig, wake);
  ASSERT_TRUE(cloud.trusted());
  cloud.serve("e2e-c1");

  tv::bridge::CommandRegistry registry;
  tv::call::register_call_commands(registry, rig.engine);
  auto started = tv::testing::call_as_page(registry, rig.pool, "start_interview",
                                           R"({"mode":"meeting"})", "island");
  ASSERT_TRUE(started) << started.error();
  // Two seconds of both voices, in real time.
  tv::testing::speak_both_sides(*audio, [](int tick) { return tick < 200; });
  EXPECT_TRUE(cloud.storage.requests().empty()) << "nothing is uploaded while the call runs";
  auto stopped = tv::testing::call_as_page(registry, rig.pool, "stop_interview",
                                           R"({"reason":"user stop"})", "island");
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(rig.journal.wait_event("recording-ready"));

  ASSERT_TRUE(cloud.wait_changed(1)) << ::testing::PrintToString(rig.journal.lines());
  // (the wake follows "recording-ready", and the copy follows the wake)
  EXPECT_EQ(rig.cloud_wakes.load(), 1);
  EXPECT_EQ(cloud.cloud_state("e2e-c1"), "saved");
  EXPECT_TRUE(rig.journal.saw("cloud-audio-changed", "null"));

  const auto stored = cloud.storage.requests();
  ASSERT_EQ(stored.size(), 1u);
  const auto& put = stored[0];
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.path, CloudAudioRig::stored_path("e2e-c1"));
  const std::string wav = tv::testing::read_text(rig.dir.path() / "e2e-c1" / "recording.wav");
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav[22], 2) << "a stereo recording";
  EXPECT_TRUE(put.body == wav) << "the storage got " << put.body.size() << " bytes, the file has "
                               << wav.size();
  EXPECT_EQ(put.header("Content-Length"), std::to_string(wav.size()));
  EXPECT_EQ(put.header("Content-Type"), "audio/wav") << "the header the service asked for";
  // The storage is another party: neither the sign-in nor the client's
  // own headers reach it.
  for (const char* name : {"Authorization", "X-Client", "X-Talvoruna-Client", "X-App-Version"})
    EXPECT_FALSE(put.has_header(name)) << name;

  // The service named the target for the file's real length and heard of
  // the completion after the storage had the file.
  const auto asked = rig.service.requests_to("/api/recordings/e2e-c1/upload-url");
  ASSERT_EQ(asked.size(), 1u);
  const auto body = tv::json::Json::parse(asked[0].body);
  EXPECT_EQ(body["size_bytes"], wav.size());
  EXPECT_EQ(body["content_type"], "audio/wav");
  EXPECT_EQ(body["mode"], "meeting");
  EXPECT_EQ(rig.service.requests_to("/api/recordings/e2e-c1/uploaded").size(), 1u);
  EXPECT_EQ(rig.journal.lines_with("[cloud-audio] upload finished").size(), 1u);
}
