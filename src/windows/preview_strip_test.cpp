/*
 * Takes the strip through a dictation with a fake host and a clock moved by hand. Since the runner
 * works inline, events and window state can be checked right after each call, while hides wait
 * until the timers are advanced.
 */
#include "windows/preview_strip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "port/testing/fake_window_host.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class PreviewStripTest : public ::testing::Test {
 protected:
  PreviewStripTest()
      : timers_(std::make_shared<ManualShellTimers>()),
        strip_({host_, host_, host_, main_}, timers_) {
    port::WindowSpec spec;
    spec.label = kPreviewLabel;
    // Starts hidden, so a visible window proves that show_listening showed it.
    spec.visible = false;
    EXPECT_TRUE(host_.create_window(spec));
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& e : host_.events()) {
      // One line per event, made of target, name and payload, so order and content are compared
      // together.
      out.push_back(e.target.value_or("all") + " " + e.event + " " + e.payload_json);
    }
    return out;
  }
  port::testing::FakeHostWindow* window() { return host_.window(kPreviewLabel); }

  port::testing::FakeWindowHost host_;

  InlineRunner main_;  // the host is called inline, on the test thread
  std::shared_ptr<ManualShellTimers> timers_;
  // Declared last because it refers to the host and runner above and has to be destroyed before
  // them.
  ShellPreviewStrip strip_;
};

TEST_F(PreviewStripTest, ADictationTakesTheStripThroughItsStates) {
  strip_.show_listening();
  EXPECT_TRUE(window()->visible);
  EXPECT_TRUE(window()->always_on_top);
  EXPECT_TRUE(window()->ignores_cursor) << "clicks pass through";
  strip_.update_text("Hello", "wor", "listening");
  strip_.show_error("Saved, will retry.");
  strip_.update_text("Hello world", "", "done");
  // The "message" key appears only in the error update; the others leave it out rather than send
  // null.
  EXPECT_THAT(
      sent(),
      ElementsAre(
          R"(preview dictation-preview {"final":"","partial":"","state":"listening"})",
          R"(preview dictation-preview {"final":"Hello","partial":"wor","state":"listening"})",
          R"(preview dictation-preview {"final":"","partial":"","state":"error","message":"Saved, will retry."})",
          R"(preview dictation-preview {"final":"Hello world","partial":"","state":"done"})"));
  EXPECT_TRUE(window()->visible) << "updates neither show nor hide";
}

TEST_F(PreviewStripTest, FinishHidesAfterItsDelayAndIsNeverCalledOff) {
  strip_.show_listening();
  strip_.finish(900);
  // One millisecond short of the delay, to show that the hide doesn't come early.
  timers_->advance(899ms);
  EXPECT_TRUE(window()->visible);
  timers_->advance(1ms);
  EXPECT_FALSE(window()->visible);

  strip_.show_listening();
  strip_.finish(0);
  timers_->advance(0ms);
  EXPECT_FALSE(window()->visible) << "0 hides as soon as the task runs";

  strip_.show_listening();
  strip_.finish(2500);
  timers_->advance(1s);
  strip_.show_listening();  // a newer dictation
  // 1000 + 1500 reaches the 2500 of the first finish, although the strip was shown again in
  // between.
  timers_->advance(1500ms);
  EXPECT_FALSE(window()->visible) << "the older hide still happens";
}

TEST_F(PreviewStripTest, WithoutTheWindowNothingHappens) {
  ASSERT_TRUE(host_.close(kPreviewLabel));
  strip_.show_listening();
  strip_.update_text("a", "b", "finishing");
  strip_.show_error("x");
  // The hide is still scheduled; the window is looked up only when the timer fires.
  strip_.finish(0);
  timers_->advance(1s);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(window(), nullptr);
}

}  // namespace
}  // namespace tv::app
