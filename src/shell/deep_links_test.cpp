/*
 * Sends links through a real DeepLinks, with real call links and app modes behind it, and checks
 * what they leave in the log, the window calls, the pages' events, the settings and the token
 * store. The surroundings record what reaches them, so a test clears them before the link it wants
 * to look at and checks right after handle() returns. Sign-in codes come from begin_sign_in(), and
 * a code has to be issued before the link that carries it is handled.
 */
#include "shell/deep_links.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/sign_in.h"
#include "config/settings_store.h"
#include "shell/startup_fakes_for_test.h"

namespace tv::app {
namespace {

using testing::LogCapture;
using testing::RecordedEvents;
using testing::RecordingWindows;
using testing::ScriptedLiveCalls;
using testing::ShellFolders;
using testing::ShellSurroundings;

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that holds `from` is not
  // replaced again. `from` must not be empty.
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

class DeepLinksTest : public ::testing::Test, protected ShellSurroundings {
 protected:
  // The members are built in the order of their declaration: call_links_ before modes_, which
  // points to it, and links_ after both. The lambdas given to call_links_ run a task in place and
  // answer a wait at once, so the tests need no thread and no delay.
  DeepLinksTest()
      : call_links_({calls_, events_.emitter(), [](std::function<void()> fn) { fn(); },
                     [](std::chrono::milliseconds) { return true; }, nullptr, nullptr,
                     folders_.settings}),
        modes_({windows_, calls_, &ghost_, &call_links_, events_.emitter(),
                [this](std::string_view t, std::string_view b) {
                  notes_.push_back(std::string(t) + ": " + std::string(b));
                },
                nullptr, folders_.settings, main_}),
        links_({windows_, calls_, &modes_, &ghost_, &call_links_, events_.emitter(),
                [this](std::string_view t, std::string_view b) {
                  notes_.push_back(std::string(t) + ": " + std::string(b));
                },
                [this](std::string_view t) {
                  // The program's own store function over the test's ports, so a sign-in also
                  // writes the marker file that has_auth_marker() looks for.
                  return store_auth_token(*folders_.ports, folders_.config(), t);
                },
                sign_ins_, folders_.settings, main_}) {}

  std::string issued_nonce() {
    // The code is everything behind "nonce=" (6 characters), which holds as long as the nonce is
    // the last parameter of the URL. Each call begins a new sign-in.
    const std::string url = begin_sign_in(*folders_.settings, *sign_ins_);
    return url.substr(url.find("nonce=") + 6);
  }

  std::optional<std::string> stored_token() const {
    return folders_.credentials->entry(kCredentialService, kCredentialAccount);
  }

  std::shared_ptr<PendingSignIns> sign_ins_ = std::make_shared<PendingSignIns>();
  CallLinks call_links_;
  AppModes modes_;
  DeepLinks links_;
  std::vector<std::string> notes_;
};

// Each link with its route as the log, the windows and the pages see it.
TEST_F(DeepLinksTest, EachLinkTakesItsRoute) {
  struct Case {
    std::string link;
    bool signed_in;
    std::string log;
    std::string window_call;  // "" = no window call at all
    std::string event;        // "" = none expected
  };
  // The lengths on either side of the id rule's limit: the link with 64 letters keeps its id, the
  // one with 65 loses it and still opens its page.
  const std::string id64(64, 'a');
  const std::string id65(65, 'a');
  const std::vector<Case> cases = {
      // Scheme and host in capitals read like lower case; the query keys do not.
      {"TALVORUNA://OPEN?page=Calls&id=AbC_1", true,
       "[deeplink] open page=Some(\"calls\") id=Some(\"AbC_1\")", "dashboard calls:AbC_1", ""},
      {"talvoruna://open?PAGE=calls", true, "[deeplink] open page=None id=None",
       "dashboard (default)", ""},
      {"  talvoruna://open?page=history&id=x \n", true,
       "[deeplink] open page=Some(\"history\") id=None", "dashboard history", ""},
      {"talvoruna://open?page=calls&id=" + id64, true,
       "[deeplink] open page=Some(\"calls\") id=Some(\"" + id64 + "\")", "dashboard calls:" + id64,
       ""},
      {"talvoruna://open?page=calls&id=" + id65, true,
       "[deeplink] open page=Some(\"calls\") id=None", "dashboard calls", ""},
      {"talvoruna://open?page=calls&id=a%2Fb", true, "[deeplink] open page=Some(\"calls\") id=None",
       "dashboard calls", ""},
      {"talvoruna://open?page=settings", true, "[deeplink] open page=None id=None",
       "dashboard (default)", ""},
      {"not a url", true, "[deeplink] ignored a link to ", "", ""},
      {"https://Example.test/x?page=calls", true, "[deeplink] ignored a link to example.test", "",
       ""},
      {"talvoruna://home", true, "[deeplink] ignored a link to home", "", ""},
      {"talvoruna://start?mode=SALES", true, "[deeplink] start meeting", "dashboard home",
       "agent-mode-changed \"meeting\""},
      {"talvoruna://start", true, "[deeplink] open page=None id=None", "dashboard (default)", ""},
      {"talvoruna://ask?session=abc-1", true, "[deeplink] ask (call named: true, live here: false)",
       "front Talvoruna Island", "island-shown null"},
      {"talvoruna://ask?session=" + id65, true,
       "[deeplink] ask (call named: false, live here: false)", "front Talvoruna Island",
       "island-focus-ask false"},
      {"talvoruna://open?page=calls", false, "[deeplink] signed out: showing the welcome window",
       "show welcome", ""},
      {"talvoruna://ask?session=abc-1", false, "[deeplink] signed out: showing the welcome window",
       "hide popover", ""},
      // The nonce stands after a second "?", outside the sign-in query.
      {"talvoruna://auth?token=T?nonce={nonce}", false,
       "[auth] sign-in link ignored: it doesn't carry this app's sign-in code", "show welcome",
       "sign-in-expired null"},
      {"talvoruna://auth?token=T&nonce=never-issued", true,
       "[auth] sign-in link after signing in: bringing the app forward", "focus welcome", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    if (c.signed_in) {
      folders_.sign_in();
    } else {
      clear_auth_token(*folders_.ports, folders_.config());
    }
    // Start and ask links change the settings, so each row begins from the defaults.
    ASSERT_TRUE(folders_.settings->save(default_settings()).ok());
    std::string link = c.link;
    // issued_nonce() runs for every row, with or without the placeholder, so a sign-in has been
    // begun even for "never-issued": a wrong code must not claim it.
    replace_all(link, "{nonce}", issued_nonce());
    // Cleared after the set-up, so that what is found below came from this link.
    log_.clear();
    events_.clear();
    windows_->clear();
    links_.handle(link);
    EXPECT_TRUE(log_.has(c.log)) << ::testing::PrintToString(log_.lines());
    if (c.window_call.empty()) {
      EXPECT_THAT(windows_->calls(), ::testing::IsEmpty());
    } else {
      // Looks for one call among those made: an ask link also hides the popover, while its
      // signed-in rows name the island coming to the front.
      EXPECT_TRUE(windows_->called(c.window_call)) << ::testing::PrintToString(windows_->calls());
    }
    if (!c.event.empty()) {
      EXPECT_TRUE(events_.has(c.event)) << ::testing::PrintToString(events_.all());
    }
  }
  // The last row signs in and then sends an auth link with the token "T", so finding the token of
  // folders_.sign_in() shows that "T" did not replace it.
  EXPECT_EQ(stored_token(), "signed-in-token") << "no link of the table stores a token";
}

TEST_F(DeepLinksTest, SignInStoresTheTokenVerbatimOnceAndRefusesWhatItMustNot) {
  // A token written with percent escapes is stored with them.
  const std::string nonce = issued_nonce();
  links_.handle("talvoruna://auth?token=a%2Fb.c&nonce=" + nonce);
  EXPECT_EQ(stored_token(), "a%2Fb.c");
  EXPECT_EQ(::tv::testing::read_text(folders_.config() / ".auth_marker"), "1");
  EXPECT_TRUE(log_.has("[auth] signed in from the browser"));
  EXPECT_TRUE(events_.has("auth-token-received \"a%2Fb.c\""));
  EXPECT_TRUE(windows_->called("focus welcome"));

  // The same link again: the code was used up; someone is signed in now.
  log_.clear();
  // An unclaimed link leaves the stored token alone, even when it brings one of its own.
  links_.handle("talvoruna://auth?token=other&nonce=" + nonce);
  EXPECT_EQ(stored_token(), "a%2Fb.c");
  EXPECT_TRUE(log_.has("[auth] sign-in link after signing in: bringing the app forward"));

  // A claimed code without a token only brings the welcome window forward.
  windows_->clear();
  events_.clear();
  links_.handle("talvoruna://auth?nonce=" + issued_nonce());
  EXPECT_THAT(windows_->calls(), ::testing::ElementsAre("focus welcome"));
  EXPECT_THAT(events_.all(), ::testing::IsEmpty());

  // Control bytes never reach the store: a raw one stops the parser, an
  // escaped one stays text.
  clear_auth_token(*folders_.ports, folders_.config());
  log_.clear();
  // The parser refuses the whole text, so no host is known and the log line names none.
  links_.handle("talvoruna://auth?token=a\r\nX-Evil:1&nonce=" + issued_nonce());
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_TRUE(log_.has("[deeplink] ignored a link to "));
  // The stored token stays absent wherever such a link is stopped: by the parser, or by
  // holds_control_byte() before the store is called.
  for (const char* bad : {"a\tb", "a\x7f", "a\x01"}) {
    links_.handle(std::string("talvoruna://auth?token=") + bad + "&nonce=" + issued_nonce());
    EXPECT_EQ(stored_token(), std::nullopt) << bad;
  }

  // A store that fails: logged and told to the pages; nothing is marked.
  folders_.credentials->fail_with("locked");
  events_.clear();
  links_.handle("talvoruna://auth?token=T&nonce=" + issued_nonce());
  // Without the marker the program goes on treating the user as signed out, so an open link would
  // still lead to the welcome window.
  EXPECT_FALSE(has_auth_marker(folders_.config()));
  // A single event means that the pages were not also told of a new token.
  ASSERT_EQ(events_.all().size(), 1u);
  EXPECT_THAT(events_.all()[0],
              ::testing::StartsWith("transcription-error \"Failed to save token: "));
}

TEST_F(DeepLinksTest, StartKeepsAnInterviewKindAndRefusesDuringACall) {
  folders_.sign_in();
  // "behavioral" is of the interview family, so an "interview" link must not replace it.
  ASSERT_TRUE(folders_.settings->update([](Settings& s) { s.agent_mode = "behavioral"; }).ok());
  links_.handle("talvoruna://start?mode=interview");
  Settings s = folders_.settings->load();
  EXPECT_EQ(s.agent_mode, "behavioral");
  // The link names neither of these: a start switches to "ai_paste" and turns ghost mode on by
  // itself.
  EXPECT_EQ(s.app_mode, "ai_paste");
  EXPECT_TRUE(s.ghost_mode);
  EXPECT_TRUE(events_.has("agent-mode-changed \"behavioral\""));

  calls_->running = true;
  log_.clear();
  // With no call running this link would save "meeting", so the unchanged type shows that the
  // refusal came first.
  links_.handle("talvoruna://start?mode=meeting");
  EXPECT_EQ(folders_.settings->load().agent_mode, "behavioral");
  EXPECT_TRUE(log_.has("[deeplink] start meeting ignored: a session is running"));
  // One note in all: the first start, which went through, gave none.
  EXPECT_THAT(notes_, ::testing::ElementsAre("Talvoruna: Finish the current call first."));
}

TEST(LinkQueries, FormValuesAndRawValues) {
  EXPECT_EQ(link_query_value("a=1&page=x+y%21&page=z", "page"), "x y!");
  EXPECT_EQ(link_query_value("page=&page=z", "page"), std::nullopt);
  EXPECT_EQ(link_query_value("Page=z", "page"), std::nullopt);
  EXPECT_EQ(link_query_value("id=%zz", "id"), "%zz");
  // The raw reading passes over the empty first "token", where the form reading would give none,
  // and leaves "+" and "%20" as written.
  EXPECT_EQ(get_query_param("talvoruna://auth?token=&token=a+b%20&x", "token"), "a+b%20");
  // The second "?" ends the query at "x=1", so the token behind it is not seen.
  EXPECT_EQ(get_query_param("talvoruna://auth?x=1?token=t", "token"), std::nullopt);
  // The name is compared whole, so "tokenx" is no match for "token".
  EXPECT_EQ(get_query_param("talvoruna://auth?tokenx=1&token=a=b", "token"), "a=b");
}

}  // namespace
}  // namespace tv::app
