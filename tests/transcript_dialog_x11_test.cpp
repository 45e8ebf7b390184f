// Saving a transcript as a text file, and picking a recording to
// transcribe, through the desktop host's real file dialog: GTK's own under
// Xvfb and openbox, with no session bus and portals turned off, so no
// desktop portal of the machine is reached. Driven as a user drives it:
// the proposed name accepted with Return, a name typed over it with the
// keyboard (XTest), a path put in the location field, Escape to cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/probe_child.h"
#include "support/temp_dir.h"
#include "support/x_session.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProbeChild;
using testing::TempDir;
using testing::XSession;

constexpr const char* kSaveTitle = "Save the transcript";
constexpr const char* kPickTitle = "Choose a recording to transcribe";

std::vector<std::string> dialog_env(const XSession& x, const fs::path& home) {
  auto env = testing::webkit_probe_env(x, home);
  env.push_back("GTK_USE_PORTAL=0");
  // The chooser's own settings (its last folder, its sizes) stay in memory.
  env.push_back("GSETTINGS_BACKEND=memory");
  return env;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class TranscriptDialogX11Test : public ::testing::Test {
 protected:
  TranscriptDialogX11Test() : probe("transcript_dialog_probe", dialog_env(x, home.path()), 30s) {}

  void SetUp() override {
    ASSERT_FALSE(x.display().empty());
    ASSERT_TRUE(probe.expect("READY")) << probe.seen();
  }

  // Runs `command` with `args` as the dashboard calls it and waits for its
  // dialog on screen, with the keyboard in it.
  void open_dialog(const std::string& command, const json& args, const std::string& title) {
    probe.command("invoke " + command + " " + args.dump());
    ASSERT_TRUE(testing::eventually([&] {
      probe.command("dialog");
      auto t = probe.next("DIALOG ", 2s);
      return t && *t == title;
    })) << probe.seen();
    ASSERT_EQ(x.run({"timeout", "20", "xdotool", "search", "--sync", "--name", "^" + title + "$",
                     "windowactivate", "--sync"}),
              0);
  }
  json facts(const std::string& names) {
    probe.command("facts " + names);
    auto f = probe.next("FACTS ", 5s);
    const json got = f ? json::parse(*f, nullptr, false) : json();
    return got.is_object() ? got : json::object();
  }
  // Shows `folder` in the open dialog, as a user who went there.
  bool show_folder(const fs::path& folder) {
    probe.command("folder " + folder.string());
    auto f = probe.next("FOLDER ", 5s);
    return f && *f == "yes";
  }
  void shot(const std::string& name) {
    const fs::path dir = fs::path(TALVORUNA_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    probe.command("shot " + (dir / name).string());
    EXPECT_EQ(probe.next("SHOT ", 5s), "yes") << probe.seen();
  }
  // Presses Return until the command answers: the dialog may still be
  // filling its folder list, or its name completion may take the first key.
  std::optional<std::string> accept() {
    std::optional<std::string> got;
    testing::eventually([&] {
      if (x.run({"xdotool", "key", "Return"}) != 0) return false;
      got = probe.next("RESULT ", 3s);
      return got.has_value();
    });
    return got;
  }
  bool logged(std::string_view prefix) {
    // A line of its own, as the probe's lines are printed ("DIALOG" holds "LOG").
    return probe.seen().find("\"LOG " + std::string(prefix)) != std::string::npos;
  }

  XSession x{XSession::Options{.window_manager = true}};
  TempDir home;
  TempDir files;
  ProbeChild probe;
};

TEST_F(TranscriptDialogX11Test, TheProposedNameTakesTheTranscriptsBytesUnchanged) {
  open_dialog("save_transcript_txt", {{"fileName", "meeting.mp3"}, {"text", "a\r\n\xC3\xBC"}},
              kSaveTitle);
  EXPECT_EQ(facts("notes.txt notes.TXT notes.Txt notes.md notes.txt.bak"),
            json::parse(R"({"title":"Save the transcript","name":"meeting.txt",
                            "filters":[{"name":"Text",
                                        "takes":["notes.txt","notes.TXT","notes.Txt"]}]})"));
  ASSERT_TRUE(show_folder(files.path()));
  shot("transcript-save-dialog.png");
  auto got = accept();
  ASSERT_TRUE(got) << probe.seen();
  EXPECT_EQ(*got, "ok true");
  EXPECT_EQ(bytes_of(files / "meeting.txt"), std::string("\x61\x0D\x0A\xC3\xBC"));
  EXPECT_TRUE(logged("[upload] transcript saved as .txt (4 chars)")) << probe.seen();
}

// A name typed over the proposed one is where the file goes, as typed: the
// command adds no extension. A file that is there already is replaced once
// the system asked and the user agreed.
TEST_F(TranscriptDialogX11Test, ATypedNameIsUsedAsTypedAndAnOldFileIsReplaced) {
  open_dialog("save_transcript_txt", {{"fileName", ""}, {"text", "first take"}}, kSaveTitle);
  EXPECT_EQ(facts("x").value("name", ""), "Transcript.txt");
  ASSERT_TRUE(show_folder(files.path()));
  ASSERT_EQ(x.run({"xdotool", "key", "ctrl+a"}), 0);
  ASSERT_EQ(x.run({"xdotool", "type", "--delay", "20", "call notes"}), 0);
  ASSERT_TRUE(testing::eventually([&] { return facts("x").value("name", "") == "call notes"; }))
      << probe.seen();
  auto got = accept();
  ASSERT_TRUE(got) << probe.seen();
  EXPECT_EQ(*got, "ok true");
  EXPECT_EQ(bytes_of(files / "call notes"), "first take");

  std::ofstream(files / "meeting.txt") << "an older transcript, longer than the new one";
  open_dialog("save_transcript_txt", {{"fileName", "meeting.mp3"}, {"text", "second"}}, kSaveTitle);
  ASSERT_TRUE(show_folder(files.path()));
  // Return in the dialog, then Return on the system's question whether to
  // replace the file (its default answer).
  got = accept();
  ASSERT_TRUE(got) << probe.seen();
  EXPECT_EQ(*got, "ok true");
  EXPECT_EQ(bytes_of(files / "meeting.txt"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(files.path()), fs::directory_iterator()), 2);
}

TEST_F(TranscriptDialogX11Test, ACancelAnswersFalseWritesNothingAndLogsNothing) {
  open_dialog("save_transcript_txt", {{"fileName", "meeting.mp3"}, {"text", "x"}}, kSaveTitle);
  ASSERT_TRUE(show_folder(files.path()));
  ASSERT_EQ(x.run({"xdotool", "key", "Escape"}), 0);
  auto got = probe.next("RESULT ", 30s);
  ASSERT_TRUE(got) << probe.seen();
  EXPECT_EQ(*got, "ok false");
  EXPECT_TRUE(fs::is_empty(files.path()));
  EXPECT_FALSE(logged("")) << probe.seen();
}

TEST_F(TranscriptDialogX11Test, ThePickDialogTakesRecordingsInEitherCaseAndGivesThePath) {
  const fs::path memo = files / "memo.OPUS";
  std::ofstream(memo) << "not really audio";
  std::ofstream(files / "notes.txt") << "not audio";
  open_dialog("pick_transcribe_file", json::object(), kPickTitle);
  const json f = facts("memo.OPUS talk.Mp3 clip.webm field.take.OGA notes.txt report.DOCX");
  EXPECT_EQ(f.value("title", ""), kPickTitle);
  EXPECT_EQ(f["filters"], json::parse(R"([{"name":"Audio or video",
                                            "takes":["memo.OPUS","talk.Mp3","clip.webm",
                                                     "field.take.OGA"]}])"));
  ASSERT_TRUE(show_folder(files.path()));
  shot("transcript-pick-dialog.png");
  ASSERT_TRUE(testing::eventually([&] {
    probe.command("locate " + memo.string());
    auto t = probe.next("LOCATED ", 2s);
    return t && *t == "yes";
  })) << probe.seen();
  auto got = accept();
  ASSERT_TRUE(got) << probe.seen();
  EXPECT_EQ(*got, "ok " + json(memo.string()).dump());
}

}  // namespace
}  // namespace tv
