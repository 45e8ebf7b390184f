// A meeting call with two voices on the system-audio side, for tests of the
// speaker voices end to end: the program's voice service over the committed
// miniature speaker model (or over no model at all), the two recorded
// voices of the voice fixtures in turn on a faint hiss, the real-time
// server's script that labels the first voice "1" and the second "2", and
// a people task that forces a merge of person 2 into person 1 once the book
// has founded person 2 (this untrained model never merges two labels of one
// connection by itself).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/call_voices.h"
#include "assistant/people_list.h"
#include "fake_soniox/fake_soniox.h"
#include "port/testing/fake_audio_input.h"
#include "support/call_rig.h"
#include "support/temp_dir.h"
#include "voice/voice_fixtures_for_test.h"
#include "voice/voice_service.h"

namespace tv::testing {

// A faint deterministic hiss, so no chunk of the call is all zeros.
inline float hiss(std::size_t at) {
  return static_cast<float>(static_cast<int>(at * 7919 % 13) - 6) * 1e-5f;
}

// 10 ms at 48 kHz stereo from a 16 kHz `timeline`, each sample held three
// times, from `at` on; past the timeline's end, the hiss.
inline std::vector<float> frames_48k(const std::vector<float>& timeline, std::size_t& at) {
  std::vector<float> out;
  out.reserve(960);
  for (int i = 0; i < 160; ++i, ++at) {
    const float s = at < timeline.size() ? timeline[at] : hiss(at);
    for (int k = 0; k < 6; ++k) out.push_back(s);
  }
  return out;
}

struct TwoVoices {
  std::vector<float> timeline;  // 16 kHz mono, 20 s
  SonioxScript script;          // for each connection
};

// Voices a and b in turn, 3 s apart from 1 s on; each line's final words
// come half a second after its audio has been sent.
inline TwoVoices two_voices() {
  const char* clips[] = {"speech_a1.wav", "speech_b1.wav", "speech_a2.wav",
                         "speech_b2.wav", "speech_a3.wav", "speech_b3.wav"};
  TwoVoices v;
  v.timeline.resize(16 * 20'000);
  for (std::size_t k = 0; k < v.timeline.size(); ++k) v.timeline[k] = hiss(k);
  // One reply per 100 ms audio frame sent.
  v.script.after_audio.assign(400, R"({"tokens":[]})");
  for (int i = 0; i < 6; ++i) {
    const auto x = voice::fixtures::read_wav(clips[i]);
    const std::size_t start_ms = 1000 + 3000 * static_cast<std::size_t>(i);
    const std::size_t end_ms = start_ms + x.size() / 16;
    std::copy(x.begin(), x.end(), v.timeline.begin() + static_cast<std::ptrdiff_t>(start_ms * 16));
    v.script.after_audio[end_ms / 100 + 5] =
        R"({"tokens":[{"text":"line )" + std::to_string(i + 1) + R"(","start_ms":)" +
        std::to_string(start_ms) + R"(,"end_ms":)" + std::to_string(end_ms) +
        R"(,"is_final":true,"speaker":")" + (i % 2 ? "2" : "1") +
        R"("},{"text":"<end>","is_final":true}]})";
  }
  return v;
}

// The program's voice service with its resource folder at `resources`,
// holding the miniature model (accepted by its digest) or nothing.
inline std::shared_ptr<voice::VoiceService> test_voice_service(
    const std::filesystem::path& resources, bool with_model) {
  voice::VoiceService::Config config;
  config.resource_dir = resources;
  if (with_model) {
    std::filesystem::create_directories(resources / "voice");
    std::filesystem::copy_file(voice::fixtures::fixture("miniature.onnx"),
                               resources / "voice" / std::string(voice::kVoiceModelFileName),
                               std::filesystem::copy_options::overwrite_existing);
    config.model_digest = voice::fixtures::fixture_digest("miniature");
  }
  return std::make_shared<voice::VoiceService>(std::move(config));
}

// The program's people task over the real changes, with person 2 folded
// into person 1 right after the book founded person 2.
class ForcedMerge final : public call::CallAssistant {
 public:
  void publish_people(call::CallApp app, std::weak_ptr<call::CallSession> session,
                      std::shared_ptr<call::PeopleUpdates> people) override {
    assistant::PeopleList().publish_people(std::move(app), std::move(session),
                                           std::make_shared<Forcing>(std::move(people)));
  }

 private:
  struct Forcing final : call::PeopleUpdates {
    explicit Forcing(std::shared_ptr<call::PeopleUpdates> inner) : inner(std::move(inner)) {}
    std::optional<call::PeopleEvent> receive() override {
      if (due) {
        due = false;
        return call::MergedChange{2, 1};
      }
      auto e = inner->receive();
      if (e && !forced)
        if (auto* p = std::get_if<call::NewPersonChange>(&*e); p && p->person == 2)
          due = forced = true;
      return e;
    }
    std::shared_ptr<call::PeopleUpdates> inner;
    bool due = false, forced = false;
  };
};

// The parts of a two-voice meeting call in real time: the real-time server
// playing the two voices' script on each connection, both sides' live
// channels, scripted sound devices, and the voice service over the
// miniature model with the forced merge. `options()` is ready for a rig;
// `serve` gives the rig's fake service the call, the voice feature and the
// real-time key.
struct TwoVoiceCall {
  TwoVoices voices = two_voices();
  FakeSoniox soniox;
  std::shared_ptr<port::FakeAudioHost> audio = std::make_shared<port::FakeAudioHost>();
  TempDir resources;

  TwoVoiceCall() { soniox.set_scripts({voices.script, voices.script}); }

  CallRig::Options options() const {
    call::LiveChannelDeps deps;
    deps.keys = std::make_shared<call::ServiceSttKeys>();
    deps.url = soniox.url();
    deps.ca_pem = soniox.ca_pem();
    CallRig::Options o;
    o.real_time = true;
    o.audio = audio;
    o.voices = std::make_shared<app::ProgramCallVoices>(test_voice_service(resources.path(), true));
    o.assistant = std::make_shared<ForcedMerge>();
    o.channel = live_channels(std::make_shared<call::LiveChannelTasks>(deps));
    return o;
  }

  static void serve(CallRig& rig, const std::string& session) {
    rig.serve_call(session);
    rig.service.on("GET", "/api/desktop/features",
                   FakeReply::json(200, R"({"data":{"voice_memory":true}})"));
    rig.service.on("POST", "/api/soniox/temp-key",
                   FakeReply::json(200, R"({"data":{"api_key":"temp-key-1"}})"));
  }
};

}  // namespace tv::testing
