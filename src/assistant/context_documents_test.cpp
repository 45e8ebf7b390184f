/*
 * Calls the context-document commands by name with JSON arguments, as a page would, and compares
 * the answers, the requests that reach a local fake HTTP service, and the journal's events and log
 * lines. The fixture joins one ContextDocuments to that service, to scripted file dialogs and to a
 * token it holds itself. A test usually queues a dialog outcome or sets a reply first, since the
 * command consumes it; the cancel test instead answers a dialog that is already open while the
 * command runs on another thread. The last test leaves the commands aside and calls an object of
 * its own with short time limits.
 */
#include "assistant/context_documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "bridge/command_dispatch.h"
#include "call/server_contact.h"
#include "fake_service/fake_service.h"
#include "port/testing/scripted_file_dialogs.h"
#include "runtime/secret_text.h"
#include "support/event_journal.h"
#include "support/page_call.h"
#include "support/temp_dir.h"

namespace tv::assistant {
namespace {

namespace fs = std::filesystem;
using port::FileDialogOutcome;
using testing::FakeReply;
using testing::FakeService;

constexpr const char* kContextPath = "/api/interview/context";
// U+FFFD in UTF-8, spelled as bytes so that the comparison does not depend on how the compiler
// reads this source.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The context commands as the pages call them, against the fake service,
// with scripted dialogs and a token the test may take away.
class ContextDocumentsTest : public ::testing::Test, public testing::PageCommands {
 protected:
  ContextDocumentsTest() : PageCommands("context-task") {
    ContextDocumentParts parts;
    parts.app = journal_.app(real_clock());
    // Reads token_ at every call instead of capturing its value, so a sign_out() after
    // construction counts for the next command. The lock is needed because a command may run on a
    // thread other than the test's.
    parts.service.token = [this]() -> Result<SecretText> {
      std::lock_guard lock(mu_);
      if (!token_) return err(std::string(call::kSignInFirst));
      return SecretText(*token_);
    };
    parts.service.api_base = [this] { return fake_.base_url(); };
    parts.dialogs = [this]() -> port::FileDialogs* { return &dialogs_; };
    parts.main = std::make_shared<InlineRunner>();
    // Assigned in the constructor's body, when all members are already built, including mu_ and
    // token_, which are declared after documents_ and used by the token callback.
    documents_ = std::make_shared<ContextDocuments>(std::move(parts), limits_);
    ContextDocumentsSubsystem(documents_).register_commands(registry_);
    // The reply for tests that set none of their own. A successful upload answers with the value
    // under "data", so these tests expect {"saved":true} without the wrapper.
    fake_.on("POST", kContextPath, FakeReply::json(200, R"({"data":{"saved":true}})"));
  }

  void sign_out() {
    std::lock_guard lock(mu_);
    token_.reset();
  }
  // A file of `size` bytes that repeat a short pattern, so a shifted or
  // cut copy does not compare equal.
  fs::path file_of(const std::string& name, std::size_t size) {
    const fs::path p = dir_ / name;
    std::string bytes(size, '\0');
    // The values run 7, 138, 18 and so on, and repeat only every 251 bytes. A copy that is off by
    // a 4096-byte block is 80 places out of step with the pattern (4096 = 16 * 251 + 80), so it
    // differs.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    // The temporary stream closes at the end of this statement, so the whole content is in the
    // file before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string args(const nlohmann::json& a) { return a.dump(); }
  std::vector<testing::RecordedRequest> uploads() { return fake_.requests_to(kContextPath); }
  // "name=content" for each part, "name[filename]=content" for file parts,
  // sorted by name (the fake keeps the parts by name, not in their order).
  static std::vector<std::string> part_list(const testing::RecordedRequest& r) {
    std::vector<std::string> out;
    for (const auto& p : r.parts) {
      // The filename alone decides the form: a file part recorded with an empty filename would
      // read like a plain field.
      out.push_back(p.name + (p.filename.empty() ? "" : "[" + p.filename + "]") + "=" + p.content);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives the first part of that name, or null when there is none. The pointer leads into `r`, so
  // it must not be used after that request is gone.
  static const testing::RecordedPart* part(const testing::RecordedRequest& r,
                                           std::string_view name) {
    for (const auto& p : r.parts)
      if (p.name == name) return &p;
    return nullptr;
  }

  FakeService fake_;
  testing::EventJournal journal_;
  port::testing::ScriptedFileDialogs dialogs_;
  testing::TempDir dir_;
  // Far longer than a local reply needs, so these tests do not hinge on time; the timeout test
  // passes its own limits.
  ContextLimits limits_{std::chrono::seconds(60), std::chrono::seconds(20)};
  std::shared_ptr<ContextDocuments> documents_;
  std::mutex mu_;
  std::optional<std::string> token_ = "token-1";
};

// Pins the path rules that the type check and the announced name rest on. A trailing slash or "/."
// is dropped, while "..", the root and an empty path have no name. A name whose only dot comes
// first has no extension, but "..pdf" has one because its last dot is the second character. "cv."
// has an empty extension, which is not the same as none.
TEST(ContextDocumentNames, LastComponentAndExtension) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
    std::optional<std::string> ext;
  } cases[] = {
      {"/home/u/CV.PDF", "CV.PDF", "PDF"},
      {"notes.Md", "notes.Md", "Md"},
      {"/a/b.tar.gz", "b.tar.gz", "gz"},
      {"/a/cv", "cv", std::nullopt},
      {"/a/.pdf", ".pdf", std::nullopt},
      {"/a/..pdf", "..pdf", "pdf"},
      {"/a/cv.", "cv.", ""},
      {"/a/cv.pdf/", "cv.pdf", "pdf"},
      {"/a/cv.pdf/.", "cv.pdf", "pdf"},
      {"/a//b.txt", "b.txt", "txt"},
      {"/a/..", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto name = last_path_component(c.path);
    EXPECT_EQ(name, c.name) << c.path;
    // Without a name there is nothing to take an extension from, so name_extension is not called
    // and the row must expect none, as the last three do.
    EXPECT_EQ(name ? name_extension(*name) : std::nullopt, c.ext) << c.path;
  }
}

// Only the exact kind "cv" gets the CV title; "CV" and the empty kind fall to the other one. The
// file filter is the same for every kind.
TEST_F(ContextDocumentsTest, PickerTitleAndFilterFollowTheKind) {
  struct Case {
    const char* kind;
    std::string_view title;
  } cases[] = {
      {"cv", kCvPickerTitle},       {"CV", kOtherPickerTitle}, {"jd", kOtherPickerTitle},
      {"notes", kOtherPickerTitle}, {"", kOtherPickerTitle},
  };
  for (const auto& c : cases) {
    // Queued before the command, because call() returns only once the dialog has ended.
    dialogs_.script({FileDialogOutcome::cancelled()});
    auto answer = call("pick_context_file", args({{"mode", "interview"}, {"kind", c.kind}}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "null");
    // The list keeps the dialogs of earlier rows too, so the last entry is the one this row
    // opened.
    const auto opened = dialogs_.opened();
    ASSERT_FALSE(opened.empty());
    const port::testing::OpenedDialog& d = opened.back();
    EXPECT_EQ(d.kind, port::FileDialogKind::Open);
    EXPECT_EQ(d.spec.title, c.title) << c.kind;
    ASSERT_EQ(d.spec.filters.size(), 1u);
    EXPECT_EQ(d.spec.filters[0].name, "Documents");
    EXPECT_EQ(d.spec.filters[0].extensions, (std::vector<std::string>{"pdf", "docx", "txt", "md"}));
    EXPECT_TRUE(d.spec.parent.empty());
    EXPECT_TRUE(d.spec.suggested_name.empty());
  }
}

// Every way a dialog can end without a local file is a cancel: null, the
// cancel line, no event and no request.
TEST_F(ContextDocumentsTest, APickWithoutALocalFileIsACancel) {
  enum class End { Cancel, NotLocal, Closed, Dropped };
  for (End end : {End::Cancel, End::NotLocal, End::Closed, End::Dropped}) {
    journal_.clear();
    // Dialogs of earlier rounds stay in the list. Waiting for one more than now is what ties the
    // wait to this round; waiting for a fixed count of 1 would succeed at once from the second
    // round on.
    const std::size_t before = dialogs_.opened().size();
    // The command blocks until its dialog is answered, so it runs on a second thread while this
    // one waits for the dialog and ends it.
    std::future<Result<std::string>> answer = std::async(std::launch::async, [&] {
      return call("pick_context_file", args({{"mode", "interview"}, {"kind", "cv"}}));
    });
    ASSERT_TRUE(dialogs_.wait_opened(before + 1, std::chrono::seconds(10)));
    switch (end) {
      case End::Cancel:
        dialogs_.answer(FileDialogOutcome::cancelled());
        break;
      case End::NotLocal:
        dialogs_.answer(FileDialogOutcome::not_local("the file is on nas, not on this computer"));
        break;
      case End::Closed:
        dialogs_.answer(FileDialogOutcome::closed());
        break;
      case End::Dropped:
        dialogs_.drop();
        break;
    }
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto got = answer.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "null");
    // The journal was cleared at the top of the round, so a count of one means one line for this
    // ending.
    EXPECT_EQ(journal_.count_lines("[interview] cv picker: cancelled"), 1u);
    EXPECT_TRUE(journal_.events_named("context-file-picked").empty());
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// The order shows in what is left behind: the picked event is there although the file is refused,
// while the "dropped" line, written only for a file that passes, is missing.
TEST_F(ContextDocumentsTest, AChosenFileIsAnnouncedBeforeItsChecks) {
  const fs::path big = dir_ / "big cv.pdf";
  { std::ofstream(big) << ""; }
  // Gives the empty file its length without writing the data: one byte above the largest size that
  // is accepted.
  fs::resize_file(big, kContextFileLimit + 1);
  // Ten bytes, so the extension is the only reason left for refusing it.
  const fs::path rtf = file_of("notes.rtf", 10);
  struct Case {
    fs::path path;
    const char* payload;
    std::string_view error;
  } cases[] = {
      {big, R"({"kind":"cv","filename":"big cv.pdf"})", kDocumentTooLarge},
      {rtf, R"({"kind":"notes","filename":"notes.rtf"})", kWrongDocumentType},
  };
  for (const auto& c : cases) {
    journal_.clear();
    dialogs_.script({FileDialogOutcome::chosen(c.path)});
    // Taken from the expected payload, so a row cannot ask for one kind and expect another.
    const std::string kind = nlohmann::json::parse(c.payload).at("kind");
    auto answer = call("pick_context_file", args({{"mode", "interview"}, {"kind", kind}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(journal_.events_named("context-file-picked"), std::vector<std::string>{c.payload});
    EXPECT_TRUE(journal_.lines_with("dropped").empty());
  }
  EXPECT_TRUE(fake_.requests().empty());
}

// A name that is not UTF-8: the file is still read by its own name, and
// only the announced and uploaded names carry the replacement character.
TEST_F(ContextDocumentsTest, ANameThatIsNotUtf8IsReadAndSentWithAReplacement) {
  // The byte FF cannot occur in valid UTF-8. The dot also ends the hex escape; a hex digit in its
  // place would be read as part of the same character.
  const fs::path odd = file_of("cv-\xFF.pdf", 300);
  // Read by the real name on disk, to compare with the uploaded bytes below.
  const std::string content = testing::read_text(odd);
  dialogs_.script({FileDialogOutcome::chosen(odd)});
  auto answer = call("pick_context_file", args({{"mode", "interview"}, {"kind", "cv"}}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"({"saved":true})");
  // One undecodable byte becomes one replacement character, and the rest of the name, extension
  // included, stays as it was.
  const std::string shown = std::string("cv-") + kReplacement + ".pdf";
  EXPECT_EQ(journal_.events_named("context-file-picked"),
            std::vector<std::string>{R"({"kind":"cv","filename":")" + shown + R"("})"});
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  const auto& r = sent[0];
  // The mode, the kind and the file.
  ASSERT_EQ(r.parts.size(), 3u);
  const testing::RecordedPart* file = part(r, "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename, shown);
  EXPECT_EQ(file->content, content);
  EXPECT_EQ(r.header("Authorization"), "Bearer token-1");
  // The log line gives the kind, the size and the extension, but not the file's name.
  EXPECT_EQ(journal_.count_lines("[interview] cv dropped (300 bytes, .pdf)"), 1u);
}

// Two missing files show the order: "missing" has no extension and is refused for its type before
// anyone looks for it, while "missing.docx" passes that check and fails when it is opened. The
// size limit has its own test below.
TEST_F(ContextDocumentsTest, UploadByPathChecksTypeThenReadabilityThenSize) {
  file_of("CV.PDF", 5);
  file_of("notes.Md", 6);
  file_of("cv", 7);
  file_of("cv.doc", 8);
  // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait
  // without end. The row therefore also shows that the command answers instead of hanging.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);
  // The name passes the type check, which leaves the kind of file as the reason for the refusal.
  fs::create_directory(dir_ / "folder.pdf");
  struct Case {
    const char* name;
    std::optional<std::string> error;  // none: uploaded
  } cases[] = {
      {"CV.PDF", std::nullopt},
      {"notes.Md", std::nullopt},
      {"cv", std::string(kWrongDocumentType)},
      {"cv.doc", std::string(kWrongDocumentType)},
      {"missing", std::string(kWrongDocumentType)},
      {"missing.docx", "Couldn't read that file: No such file or directory"},
      {"pipe.txt", "Couldn't read that file: not a regular file"},
      {"folder.pdf", "Couldn't read that file: not a regular file"},
  };
  for (const auto& c : cases) {
    // Makes the count below that of this row alone. The journal is not cleared, because the checks
    // after the loop look at all rows together.
    fake_.clear_requests();
    auto answer =
        call("upload_context_file",
             args({{"mode", "interview"}, {"kind", "cv"}, {"path", (dir_ / c.name).string()}}));
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), *c.error) << c.name;
      EXPECT_TRUE(uploads().empty()) << c.name;
    } else {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      ASSERT_EQ(uploads().size(), 1u) << c.name;
      ASSERT_TRUE(part(uploads()[0], "file")) << c.name;
      // uploads() returns a copy, but that temporary lives to the end of the full expression, so
      // the pointer from part() is still good here. The name arrives with its case unchanged.
      EXPECT_EQ(part(uploads()[0], "file")->filename, c.name);
    }
  }
  // upload_context_file announces nothing; it logs only the files it sends.
  EXPECT_TRUE(journal_.events().empty());
  // The two accepted rows in order, with the sizes given to file_of. The extension is logged in
  // lower case, although the uploaded name keeps ".PDF" or ".Md".
  EXPECT_EQ(journal_.lines_with("dropped"),
            (std::vector<std::string>{"[interview] cv dropped (5 bytes, .pdf)",
                                      "[interview] cv dropped (6 bytes, .md)"}));
}

// Exactly kContextFileLimit bytes are accepted and one more is refused, so the comparison behind
// the check must not be moved by one.
TEST_F(ContextDocumentsTest, TheSizeLimitIsExact) {
  const fs::path at = file_of("at-limit.pdf", kContextFileLimit);
  const fs::path over = file_of("over-limit.pdf", kContextFileLimit + 1);
  auto ok = call("upload_context_file",
                 args({{"mode", "interview"}, {"kind", "cv"}, {"path", at.string()}}));
  ASSERT_TRUE(ok) << ok.error();
  const auto sent = uploads();
  ASSERT_EQ(sent.size(), 1u);
  const testing::RecordedPart* file = part(sent[0], "file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->content.size(), kContextFileLimit);
  // Compared inside EXPECT_TRUE so that a mismatch reports a plain false; EXPECT_EQ would try to
  // print both contents.
  EXPECT_TRUE(file->content == testing::read_text(at));
  auto refused = call("upload_context_file",
                      args({{"mode", "interview"}, {"kind", "jd"}, {"path", over.string()}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kDocumentTooLarge);
  // Still the first upload only: the refused file did not reach the service.
  EXPECT_EQ(uploads().size(), 1u);
}

// Zero bytes is a valid size. The part must still carry its filename, or the service could not
// tell an empty file from a request without one.
TEST_F(ContextDocumentsTest, AnEmptyFileIsSentAsAnEmptyFilePart) {
  const fs::path empty = file_of("notes.txt", 0);
  auto answer = call("upload_context_file",
                     args({{"mode", "sales"}, {"kind", "notes"}, {"path", empty.string()}}));
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(part_list(uploads()[0]),
            (std::vector<std::string>{"file[notes.txt]=", "kind=notes", "mode=sales"}));
}

// The rows fix which argument wins: decoded data goes before text, a missing filename becomes
// "upload", and a filename without data is ignored. A null dataBase64 counts as absent, and a
// request with neither data nor text is still sent with its mode and kind.
TEST_F(ContextDocumentsTest, PageContentBecomesTheMultipartOfTheRequest) {
  const nlohmann::json base = {{"mode", "interview"}, {"kind", "jd"}};
  // Works on a copy of `base`, so one row's extra keys do not leak into the next.
  auto with = [&](nlohmann::json extra) {
    nlohmann::json a = base;
    a.update(extra);
    return a;
  };
  struct Case {
    nlohmann::json args;
    std::vector<std::string> parts;
  } cases[] = {
      {with({{"dataBase64", "aGVsbG8="}}), {"file[upload]=hello", "kind=jd", "mode=interview"}},
      {with({{"dataBase64", "aGVsbG8="}, {"filename", "jd.txt"}, {"text", "typed"}}),
       {"file[jd.txt]=hello", "kind=jd", "mode=interview"}},
      {with({{"text", "Senior engineer, Rust"}}),
       {"kind=jd", "mode=interview", "text=Senior engineer, Rust"}},
      {with({{"filename", "ignored.txt"}, {"dataBase64", nullptr}}), {"kind=jd", "mode=interview"}},
      // The multipart writer escapes the name: a quote or a line break
      // cannot end the part's header and start another part.
      {with({{"dataBase64", "aGk="}, {"filename", "a\"b\r\nContent-Type: x.pdf"}}),
       {"file[a%22b%0D%0AContent-Type: x.pdf]=hi", "kind=jd", "mode=interview"}},
  };
  for (const auto& c : cases) {
    fake_.clear_requests();
    auto answer = call("upload_interview_context", c.args.dump());
    ASSERT_TRUE(answer) << c.args.dump() << ": " << answer.error();
    EXPECT_EQ(*answer, R"({"saved":true})");
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_EQ(part_list(uploads()[0]), c.parts) << c.args.dump();
  }
}

// Each string is the valid "aGVsbG8=" with one thing wrong: a line break, missing padding, stray
// low bits, a space, or too much padding. In the third, '9' is 61 (binary 111101) where '8' is 60
// (111100). The last two bits belong to no byte, so a lenient decoder would give the same text for
// both.
TEST_F(ContextDocumentsTest, ContentThatIsNotStrictBase64IsRefusedBeforeSending) {
  for (const char* bad : {"aGVs\nbG8=", "aGVsbG8", "aGVsbG9=", "aGVs bG8=", "aGVsbG8=="}) {
    auto answer = call("upload_interview_context",
                       args({{"mode", "interview"}, {"kind", "cv"}, {"dataBase64", bad}}));
    ASSERT_FALSE(answer) << bad;
    EXPECT_FALSE(answer.error().empty());
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ContextDocumentsTest, WithoutATokenNothingIsSent) {
  sign_out();
  const fs::path cv = file_of("cv.pdf", 10);
  // Each row has one expected error, which shows what is checked before the token. cv.doc was
  // never created, so its refusal comes from the name alone.
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string_view error;
  } cases[] = {
      {"upload_context_file",
       {{"mode", "m"}, {"kind", "cv"}, {"path", cv.string()}},
       call::kSignInFirst},
      // The file's own checks come first.
      {"upload_context_file",
       {{"mode", "m"}, {"kind", "cv"}, {"path", (dir_ / "cv.doc").string()}},
       kWrongDocumentType},
      // Before the content is decoded.
      {"upload_interview_context",
       {{"mode", "m"}, {"kind", "cv"}, {"dataBase64", "not base64"}},
       call::kSignInFirst},
      {"get_interview_context", {{"mode", "m"}}, call::kSignInFirst},
      {"delete_interview_context", {{"mode", "m"}, {"kind", "cv"}}, call::kSignInFirst},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args.dump());
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.error) << c.command;
  }
  dialogs_.script({FileDialogOutcome::chosen(cv)});
  auto picked = call("pick_context_file", args({{"mode", "m"}, {"kind", "cv"}}));
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), call::kSignInFirst);
  // Picking announces the file before the token is asked for, so the event is out although the
  // upload then fails.
  EXPECT_EQ(journal_.events_named("context-file-picked").size(), 1u);
  EXPECT_TRUE(fake_.requests().empty());
  // The "removed" line reports an HTTP status, and a delete without a token never gets one.
  EXPECT_TRUE(journal_.lines_with("removed").empty());
}

// A 2xx reply gives its "data", or null when that is absent or the body is not JSON. Any other
// status here fails with the reply's "detail" if it is a string, even an empty one, and with
// "Upload failed" otherwise.
TEST_F(ContextDocumentsTest, UploadRepliesBecomeTheResultOrTheRefusal) {
  struct Case {
    int status;
    const char* body;
    std::optional<std::string> result;  // none: fails with `error`
    const char* error;
  } cases[] = {
      {200, R"({"data":{"cv":{"filename":"cv.pdf"}}})", R"({"cv":{"filename":"cv.pdf"}})", ""},
      {201, R"({"ok":true})", "null", ""},
      {200, "not json", "null", ""},
      {400, R"({"detail":"Unsupported file"})", std::nullopt, "Unsupported file"},
      {422, R"({"detail":""})", std::nullopt, ""},
      {413, R"({"detail":{"msg":"too big"}})", std::nullopt, "Upload failed"},
      {500, "<html>oops</html>", std::nullopt, "Upload failed"},
  };
  for (const auto& c : cases) {
    // Takes the place of the reply the fixture set for this path.
    fake_.on("POST", kContextPath, FakeReply::json(c.status, c.body));
    auto answer = call("upload_interview_context",
                       args({{"mode", "interview"}, {"kind", "notes"}, {"text", "hi"}}));
    if (c.result) {
      ASSERT_TRUE(answer) << c.status << " " << c.body << ": " << answer.error();
      EXPECT_EQ(*answer, *c.result);
    } else {
      ASSERT_FALSE(answer) << c.status << " " << c.body;
      EXPECT_EQ(answer.error(), c.error);
    }
  }
  // The upload writes no log line of its own for any of them.
  EXPECT_TRUE(journal_.lines().empty());
}

// The status plays no part in a read: a 500 that carries "data" passes it on, and a 401 without it
// gives null rather than an error. A body that is empty, not JSON, or not an object gives null as
// well.
TEST_F(ContextDocumentsTest, ReadingPassesTheDataOnWhateverTheStatus) {
  struct Case {
    int status;
    const char* body;
    const char* result;
  } cases[] = {
      {200, R"({"data":{"cv":{"filename":"cv.pdf","extra":1},"notes":{}}})",
       R"({"cv":{"extra":1,"filename":"cv.pdf"},"notes":{}})"},
      {200, R"({"data":null})", "null"},
      {200, R"({"other":1})", "null"},
      {200, R"([1,2])", "null"},
      {401, R"({"detail":"Not signed in"})", "null"},
      {500, R"({"data":{"jd":{}}})", R"({"jd":{}})"},
      {502, "<html>bad gateway</html>", "null"},
      {200, "", "null"},
  };
  for (const auto& c : cases) {
    fake_.on("GET", kContextPath, FakeReply::json(c.status, c.body));
    auto answer = call("get_interview_context", args({{"mode", "interview"}}));
    ASSERT_TRUE(answer) << c.status << " " << c.body << ": " << answer.error();
    // Parsed on both sides, so key order and spacing do not matter.
    EXPECT_EQ(nlohmann::json::parse(*answer), nlohmann::json::parse(c.result)) << c.body;
  }
  EXPECT_TRUE(journal_.lines().empty());
}

// Without the encoding, "&x=1" inside the mode would arrive as a parameter of its own. A space
// becomes '+', so a real '+' must be sent as %2B to stay apart from it.
TEST_F(ContextDocumentsTest, TheQueryIsFormEncodedModeBeforeKind) {
  // A reply without "data" is enough, since reading then succeeds with null and only the request
  // is of interest.
  fake_.on("GET", kContextPath, FakeReply::json(200, "{}"));
  fake_.on("DELETE", kContextPath, FakeReply::json(204, ""));
  ASSERT_TRUE(call("get_interview_context", args({{"mode", "sales call&x=1"}})));
  ASSERT_TRUE(
      call("delete_interview_context", args({{"mode", "sales call"}, {"kind", "my notes+"}})));
  const auto sent = fake_.requests_to(kContextPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/api/interview/context?mode=sales+call%26x%3D1");
  EXPECT_EQ(sent[1].method, "DELETE");
  EXPECT_EQ(sent[1].target, "/api/interview/context?mode=sales+call&kind=my+notes%2B");
  for (const auto& r : sent) {
    EXPECT_EQ(r.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(r.header("X-Client"), "desktop");
    EXPECT_TRUE(r.body.empty());
  }
}

// Only the status decides, with the border between 299 and 300. The reply's "detail" is not shown
// to the page; every refusal gives the same text.
TEST_F(ContextDocumentsTest, DeletingLogsEveryStatusThenAnswersByIt) {
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {204, true}, {299, true}, {300, false}, {404, false}, {500, false}};
  for (const auto& c : cases) {
    journal_.clear();
    fake_.on("DELETE", kContextPath, FakeReply::json(c.status, R"({"detail":"gone"})"));
    auto answer = call("delete_interview_context", args({{"mode", "interview"}, {"kind", "jd"}}));
    // Checked before the branch because refused deletes are logged too. Comparing the whole list
    // also proves that nothing else was logged.
    EXPECT_EQ(journal_.lines(), std::vector<std::string>{"[interview] jd removed (HTTP " +
                                                         std::to_string(c.status) + ")"});
    if (c.ok) {
      ASSERT_TRUE(answer) << c.status << ": " << answer.error();
      EXPECT_EQ(*answer, "null");
    } else {
      ASSERT_FALSE(answer) << c.status;
      EXPECT_EQ(answer.error(), "Couldn't remove it — try again.");
    }
  }
}

// A request that gets no answer in time fails with the client's own text
// and logs nothing (the limits are shortened here).
TEST_F(ContextDocumentsTest, NoAnswerInTimeFailsWithTheClientsText) {
  // Built without dialogs, since none of the three calls below opens a picker.
  ContextDocumentParts parts;
  parts.app = journal_.app(real_clock());
  parts.service.token = [] { return Result<SecretText>(SecretText(std::string("t"))); };
  parts.service.api_base = [this] { return fake_.base_url(); };
  parts.main = std::make_shared<InlineRunner>();
  const ContextDocuments quick(std::move(parts), ContextLimits{std::chrono::milliseconds(300),
                                                               std::chrono::milliseconds(300)});
  FakeReply stalled;
  // The service takes the request but sends no status line, so the client has nothing except its
  // own timeout to report.
  stalled.stall = testing::Stall::BeforeHeaders;
  fake_.on("DELETE", kContextPath, stalled);
  fake_.on("GET", kContextPath, stalled);
  fake_.on("POST", kContextPath, stalled);
  // The calls run one after another, each up to its own limit, and all three are made before
  // anything is asserted.
  const Status removed = quick.delete_interview_context("interview", "cv");
  const auto read = quick.get_interview_context("interview");
  const auto posted = quick.post_call_context("interview", "cv", std::nullopt, std::nullopt, "x");
  // Comes before the assertions because a failed ASSERT leaves the test at once and would skip the
  // release.
  fake_.release_stalled();
  ASSERT_FALSE(removed.ok());
  ASSERT_FALSE(read.ok());
  ASSERT_FALSE(posted.ok());
  // The wording belongs to the HTTP client, so only its presence is checked.
  for (const std::string& e : {removed.error(), read.error(), posted.error()}) {
    EXPECT_FALSE(e.empty());
  }
  // Not even the delete's "removed" line, because no status came back.
  EXPECT_TRUE(journal_.lines().empty());
}

}  // namespace
}  // namespace tv::assistant
