// Picking a call's context document in the desktop host's real file dialog
// (GTK's own under Xvfb and openbox), driven as a user drives it: a path in
// the dialog's location field (put there as typing it does) accepted with
// Return, or the dialog cancelled with Escape. The document reaches the fake service; the checks
// that refuse a file run before it is read past the limit, or opened at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "fake_service/fake_service.h"
#include "support/probe_child.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeService;
using testing::ProbeChild;
using testing::TempDir;
using testing::XSession;

constexpr std::size_t kLimit = 10'485'760;
constexpr const char* kCvTitle = "Choose your CV (PDF, Word or text)";

class ContextDialogX11Test : public ::testing::Test {
 protected:
  ContextDialogX11Test()
      : probe("context_dialog_probe", testing::webkit_probe_env(x, home.path()), 30s) {}

  void SetUp() override {
    ASSERT_FALSE(x.display().empty());
    ASSERT_TRUE(probe.expect("READY")) << probe.seen();
    fake.on("POST", "/api/interview/context", FakeReply::json(200, R"({"data":{"stored":true}})"));
    probe.command("base " + fake.base_url());
    ASSERT_TRUE(probe.expect("BASE set")) << probe.seen();
  }

  // Starts a pick of `kind` and waits for its dialog on screen.
  void open_dialog(const std::string& kind, const std::string& title) {
    probe.command("pick " + kind);
    ASSERT_TRUE(testing::eventually([&] {
      probe.command("dialog");
      auto t = probe.next("DIALOG ", 2s);
      return t && *t == title;
    })) << probe.seen();
    // xdotool takes the name as a regular expression.
    std::string pattern = "^";
    for (char c : title) {
      if (std::string_view("()[]{}.*+?^$|\\").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
    ASSERT_EQ(x.run({"timeout", "20", "xdotool", "search", "--sync", "--name", pattern + "$",
                     "windowactivate", "--sync"}),
              0);
  }
  // Puts the path in the dialog's location field, as typing it does, and
  // accepts it with the Return key; the pick's result. The field's
  // completion list may still be on its way and swallow a key, so Return is
  // pressed again while the dialog stays open.
  std::optional<std::string> choose(const fs::path& path) {
    if (!testing::eventually([&] {
          probe.command("locate " + path.string());
          auto t = probe.next("LOCATED ", 2s);
          return t && *t == "yes";
        })) {
      return std::nullopt;
    }
    std::optional<std::string> got;
    testing::eventually([&] {
      if (x.run({"xdotool", "key", "Return"}) != 0) return false;
      got = probe.next("RESULT ", 3s);
      return got.has_value();
    });
    return got;
  }

  XSession x{XSession::Options{.window_manager = true}};
  TempDir home;
  TempDir files;
  FakeService fake;
  ProbeChild probe;
};

TEST_F(ContextDialogX11Test, AFileOfExactlyTheLimitReachesTheService) {
  const fs::path cv = files / "CV.PDF";
  std::string bytes(kLimit, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
  std::ofstream(cv, std::ios::binary) << bytes;

  open_dialog("cv", kCvTitle);
  auto got = choose(cv);
  ASSERT_TRUE(got) << probe.seen();
  EXPECT_EQ(*got, R"(ok {"stored":true})");
  const auto sent = fake.requests_to("/api/interview/context");
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].parts.size(), 3u);
  for (const auto& p : sent[0].parts) {
    if (p.name == "mode") {
      EXPECT_EQ(p.content, "interview");
    } else if (p.name == "kind") {
      EXPECT_EQ(p.content, "cv");
    } else {
      EXPECT_EQ(p.name, "file");
      EXPECT_EQ(p.filename, "CV.PDF");
      EXPECT_TRUE(p.content == bytes);
    }
  }
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer probe-token");
  EXPECT_NE(
      probe.seen().find(R"(EVENT context-file-picked {\"kind\":\"cv\",\"filename\":\"CV.PDF\"})"),
      std::string::npos)
      << probe.seen();
  EXPECT_NE(probe.seen().find("LOG [interview] cv dropped (10485760 bytes, .pdf)"),
            std::string::npos);
}

// One byte more is refused from the file's size, before any of it is read.
// The names the type check refuses are FIFOs: had they been opened, they
// would have been refused as not regular files, not by their type.
TEST_F(ContextDialogX11Test, RefusedFilesAreNotReadAndSendNothing) {
  const fs::path big = files / "big.pdf";
  { std::ofstream(big) << ""; }
  fs::resize_file(big, kLimit + 1);
  // Named like documents the checks refuse by name; as FIFOs, a read would
  // not refuse them with the type sentence.
  ASSERT_EQ(::mkfifo((files / "cv").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((files / "cv.doc").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    const char* kind;
    const char* title;
    const char* answer;
  } cases[] = {
      {big, "cv", kCvTitle, "err That file is over 10 MB. Try a PDF or Word export of your CV."},
      {files / "cv", "cv", kCvTitle, "err Drop a PDF, Word (.docx) or text file."},
      {files / "cv.doc", "jd", "Choose the job description (PDF, Word or text)",
       "err Drop a PDF, Word (.docx) or text file."},
  };
  for (const auto& c : cases) {
    open_dialog(c.kind, c.title);
    auto got = choose(c.path);
    ASSERT_TRUE(got) << probe.seen();
    EXPECT_EQ(*got, c.answer) << c.path;
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(probe.seen().find("dropped"), std::string::npos) << probe.seen();
}

TEST_F(ContextDialogX11Test, ACancelLogsItsLineAndSendsNothing) {
  open_dialog("cv", kCvTitle);
  // A dialog shown but not yet taking keys (a loaded machine) drops the
  // first Escape, as it can drop a first Return; press it again while the
  // dialog stays open.
  std::optional<std::string> got;
  testing::eventually([&] {
    if (x.run({"xdotool", "key", "Escape"}) != 0) return false;
    got = probe.next("RESULT ", 3s);
    return got.has_value();
  });
  ASSERT_TRUE(got) << probe.seen();
  EXPECT_EQ(*got, "ok null");
  EXPECT_NE(probe.seen().find("LOG [interview] cv picker: cancelled"), std::string::npos)
      << probe.seen();
  EXPECT_EQ(probe.seen().find("EVENT"), std::string::npos) << probe.seen();
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace tv
