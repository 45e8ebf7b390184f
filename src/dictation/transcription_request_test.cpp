/*
 * Runs transcribe_recording against a fake HTTP service and checks both directions: how a reply
 * becomes a transcript or a typed error, and what the upload puts into its headers and form parts.
 * The replies sit in one table, and the loop over it starts a new fake for each case, so recorded
 * requests never mix. The last test calls the form-field and timeout helpers directly, without a
 * service.
 */
#include "dictation/transcription_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_service/fake_service.h"

namespace tv::dictation {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;
using testing::Stall;

struct ReplyCase {
  std::string name;
  std::string base_suffix;  // appended to the fake's base address
  FakeReply reply;
  // Also picks the branch of the loop: an empty text means the case must fail, so a success case
  // needs a non-empty transcript here.
  std::string expect_text;   // the transcript on success
  std::string expect_error;  // the Display text on failure (a prefix for SendFailed)
  TranscribeError::Kind kind = TranscribeError::Kind::Rejected;
};

TEST(TranscriptionRequest, RepliesBecomeTextsOrTheirErrorSentences) {
  FakeReply html;
  html.status = 502;
  html.content_type = "text/html";
  // The body is 6 + 400 + 7 = 413 characters, longer than what the error keeps: the sentence
  // expected below holds 6 + 294 = 300 of them.
  html.body = "<html>" + std::string(400, 'x') + "</html>";
  FakeReply stalled;
  stalled.stall = Stall::BeforeHeaders;
  const std::vector<ReplyCase> cases = {
      {"one trailing slash", "/",
       FakeReply::json(200, R"({"success":true,"data":{"transcript":" hello "}})"), " hello ", ""},
      {"three trailing slashes", "///",
       FakeReply::json(200,
                       R"({"success":true,"data":{"transcript":"hi","raw_transcript":"hi."}})"),
       "hi", ""},
      {"400 no speech in any case", "",
       FakeReply::json(400, R"({"detail":"No SPEECH in this audio"})"), "", "No speech detected",
       TranscribeError::Kind::NoSpeech},
      {"400 other detail", "", FakeReply::json(400, R"({"detail":"bad file"})"), "",
       "Transcription failed (400): bad file"},
      {"500 with an error object", "",
       FakeReply::json(
           500, R"({"success":false,"error":{"code":"E42","message":"boom"},"detail":"no"})"),
       "", "Transcription failed (500): boom (E42)"},
      {"500 with an empty error object", "",
       FakeReply::json(500, R"({"success":false,"error":{}})"), "",
       "Transcription failed (500): Unknown error"},
      {"502 html page", "", html, "", "Transcription failed (502): <html>" + std::string(294, 'x')},
      {"200 success false", "",
       FakeReply::json(200, R"({"success":false,"data":{"transcript":"text"}})"), "",
       "Unusable transcription response: success=false", TranscribeError::Kind::Unusable},
      {"200 missing data", "", FakeReply::json(200, R"({"success":true})"), "",
       "Unusable transcription response: missing data", TranscribeError::Kind::Unusable},
      {"200 blank transcript", "",
       FakeReply::json(200, R"({"success":true,"data":{"transcript":"   "}})"), "",
       "No speech detected", TranscribeError::Kind::NoSpeech},
      {"200 not json", "", FakeReply::json(200, "nope"), "",
       "Unusable transcription response: ", TranscribeError::Kind::Unusable},
      {"stalled reply", "", stalled, "",
       "Failed to send transcription request: ", TranscribeError::Kind::SendFailed},
  };
  for (const auto& c : cases) {
    FakeService fake;
    fake.on("POST", "/api/transcribe", c.reply);
    TranscribeLimits limits;
    // Replaces the limit by size, which is 60 s or more, so that the stalled case ends after about
    // 1.5 s.
    limits.total = 1500ms;
    auto out = transcribe_recording(fake.base_url() + c.base_suffix, "tok", "OggS-bytes", "en", {},
                                    true, std::nullopt, limits);
    // The call has returned by now, so the held reply can be let go before the fake is destroyed
    // at the end of this turn.
    fake.release_stalled();
    // Exactly one request, for failures too, shows that nothing is retried; for the first two
    // cases it also shows that extra slashes after the base address still lead to the same path.
    ASSERT_EQ(fake.requests_to("/api/transcribe").size(), 1u) << c.name;
    if (!c.expect_text.empty()) {
      // The streamed message is evaluated only when the assertion fails, so a success never reads
      // the empty error.
      ASSERT_TRUE(out.ok()) << c.name << ": " << out.error->display();
      EXPECT_EQ(out.data->transcript, c.expect_text) << c.name;
      continue;
    }
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error->kind, c.kind) << c.name;
    const std::string shown = out.error->display();
    // An expected text ending in a space is a prefix: the rest is wording from below this code, so
    // only the start and the presence of something after it are checked. "missing data" has no
    // such space and is compared whole.
    if (c.kind == TranscribeError::Kind::SendFailed ||
        (c.kind == TranscribeError::Kind::Unusable && c.expect_error.back() == ' ')) {
      EXPECT_EQ(shown.rfind(c.expect_error, 0), 0u) << c.name << ": " << shown;
      EXPECT_GT(shown.size(), c.expect_error.size()) << c.name;
    } else {
      EXPECT_EQ(shown, c.expect_error) << c.name;
    }
  }
}

TEST(TranscriptionRequest, SendsTheFileTheFieldsAndTheToken) {
  FakeService fake;
  fake.on("POST", "/api/transcribe",
          FakeReply::json(200, R"({"success":true,"data":{"transcript":"ok"}})"));
  // The explicit length 6 keeps the zero byte; built from the bare literal, the string would end
  // after the 4 bytes "OggS". The words and the context carry outer blanks to show that they are
  // trimmed, and the blank word must vanish from the list.
  auto out = transcribe_recording(fake.base_url(), "secret-token", std::string("OggS\0\1", 6), "",
                                  {"  alpha ", " ", "beta"}, true, std::string("  some context "));
  ASSERT_TRUE(out.ok());
  auto reqs = fake.requests_to("/api/transcribe");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(r.header("X-Talvoruna-Client"), "desktop");
  ASSERT_EQ(r.parts.size(), 5u);
  auto part = [&](const std::string& name) {
    for (const auto& p : r.parts)
      if (p.name == name) return p;
    // ADD_FAILURE and not an ASSERT, which cannot be used in a lambda that returns a value; the
    // empty part lets the remaining checks run.
    ADD_FAILURE() << "no part " << name;
    return testing::RecordedPart{};
  };
  EXPECT_EQ(part("file").filename, "recording.ogg");
  EXPECT_EQ(part("file").content_type, "audio/ogg");
  EXPECT_EQ(part("file").content, std::string("OggS\0\1", 6));
  EXPECT_EQ(part("language").content, "");  // an empty language is still sent
  EXPECT_EQ(part("words").content, "alpha\nbeta");
  EXPECT_EQ(part("clean").content, "true");
  EXPECT_EQ(part("context").content, "some context");
}

TEST(TranscriptionRequest, FormFieldsAndTimeouts) {
  // A false `clean` adds no field, and neither do words or a context made of blanks only.
  EXPECT_TRUE(transcription_form_fields({}, false, std::nullopt).empty());
  EXPECT_TRUE(transcription_form_fields({" ", "\t"}, false, std::string("   ")).empty());
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("w" + std::to_string(i));
  auto f = transcription_form_fields(many, false, std::nullopt);
  ASSERT_EQ(f.size(), 1u);
  // Of the 250 words only the first 200 are sent: 199 line breaks between them, the last one being
  // w199.
  EXPECT_EQ(std::count(f[0].second.begin(), f[0].second.end(), '\n'), 199);
  EXPECT_EQ(f[0].second.substr(f[0].second.rfind('\n') + 1), "w199");

  // One byte short of a MiB adds nothing, the next byte adds 10 s. 24 MiB gives 60 + 240 = 300 s
  // exactly, and 30,000,000 bytes are 28 whole MiB, whose 340 s are cut to 300 s.
  EXPECT_EQ(transcribe_timeout_for(1'048'575), 60s);
  EXPECT_EQ(transcribe_timeout_for(1'048'576), 70s);
  EXPECT_EQ(transcribe_timeout_for(25'165'824), 300s);
  EXPECT_EQ(transcribe_timeout_for(30'000'000), 300s);
}

}  // namespace
}  // namespace tv::dictation
