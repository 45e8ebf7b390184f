/*
 * Checks how settings are loaded, normalised and saved, and how mode and word-list values are
 * cleaned, using real files in a temporary profile. A load that fails returns the defaults and
 * logs one line, while a failed save returns an error naming the path. Saves go through
 * config.json.tmp, which is then put in place of config.json. Many tests drain the log with
 * new_log_lines after each step, so the order of those calls decides which step a line is charged
 * to.
 */
#include "config/settings_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <set>
#include <thread>

#include "build_config.h"
#include "platform/app_log.h"
#include "runtime/strict_json.h"
#include "support/hostile_files.h"
#include "support/profile_home.h"
#include "support/settings_layout.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUntrusted =
    "[config] untrusted API address in settings; using the default";

// Tests compare whole log messages, so a silent success and a logged fallback can be told apart
// even when both return the defaults.
class SettingsStoreTest : public ::testing::Test, protected testing::ProfileHome {
 protected:
  SettingsService settings{folder};

  fs::path config_folder() const { return folder; }
  fs::path config_file() const { return config_folder() / "config.json"; }
  std::string log_text() const { return log(); }
  // The log lines written since the last call, without their time and version.
  std::vector<std::string> new_log_lines() {
    // The log is read in full each time and consumed_ marks the byte where the last call stopped.
    // This works as long as the log only grows during a test.
    std::string text = log_text();
    std::vector<std::string> lines;
    std::size_t pos = consumed_;
    while (pos < text.size()) {
      auto nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl - pos);
      // The marker is nine characters long with both its blanks, so msg + 9 is where the message
      // starts. A line without the marker is kept whole, so after a version change the exact
      // comparisons fail until this text is updated.
      auto msg = line.find(" v2.12.2 ");
      lines.push_back(msg == std::string::npos ? line : line.substr(msg + 9));
      pos = nl + 1;
    }
    consumed_ = text.size();
    return lines;
  }
  std::size_t consumed_ = 0;
};

TEST_F(SettingsStoreTest, ConfigDirIsRoamingFolderWithAppIdentifier) {
  auto d = folders.value().config_dir();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, config_folder());
  EXPECT_FALSE(fs::exists(*d)) << "config_dir never creates the folder";
}

// Three ways of having no usable roaming folder are treated alike: no value, a relative path and
// an empty path.
TEST_F(SettingsStoreTest, UnknownRoamingFolderFailsAndNeverUsesTheWorkingFolder) {
  for (std::optional<fs::path> roaming :
       {std::optional<fs::path>{}, std::optional<fs::path>{"rel"}, std::optional<fs::path>{""}}) {
    ::tv::testing::TestFolders none{roaming, dir / "local"};
    auto d = none.value().config_dir();
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), "Could not determine config directory");
    // The service is built from the failed result itself, so load and save both have to carry its
    // error on.
    SettingsService nowhere(d);
    EXPECT_EQ(nowhere.load(), default_settings());
    auto st = nowhere.save(default_settings());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Could not determine config directory");
    // One line for the load and none for the save: save hands its error to the caller and does not
    // log it.
    EXPECT_EQ(new_log_lines(),
              std::vector<std::string>{"[config] couldn't read settings, using defaults: Could not "
                                       "determine config directory"});
  }
  // These relative names resolve against the working folder. "rel" would appear if the relative
  // path were used, and the bare identifier if the empty path were joined with it.
  EXPECT_FALSE(fs::exists("rel"));
  EXPECT_FALSE(fs::exists("com.talvoruna.desktop"));
}

// A missing file is a normal first start and not a read failure, so unlike a damaged file it
// leaves no log line, and loading does not create the folder.
TEST_F(SettingsStoreTest, NoFileGivesDefaultsSilentlyAndFirstSaveCreatesIt) {
  EXPECT_EQ(settings.load(), default_settings());
  EXPECT_FALSE(fs::exists(config_folder()));
  EXPECT_TRUE(new_log_lines().empty());

  ASSERT_TRUE(settings.save(default_settings()).ok());
  EXPECT_EQ(testing::read_text(config_file()), settings_to_pretty_json(default_settings()));
  EXPECT_FALSE(fs::exists(config_folder() / "config.json.tmp"));
  EXPECT_EQ(settings.load(), default_settings());
  EXPECT_TRUE(new_log_lines().empty());
}

// The expected bytes come from the layout helper and not from the serialiser, so a change in key
// order, spacing or default values shows up here.
TEST_F(SettingsStoreTest, SavedDefaultsAreByteExact) {
  ASSERT_TRUE(settings.save(default_settings()).ok());
  EXPECT_EQ(testing::read_text(config_file()), testing::default_settings_file());
}

TEST_F(SettingsStoreTest, NormalisationTable) {
  const std::string prod(build::kProductionApiBase);
  const std::string staging(build::kStagingApiBase);
  auto upper = [](std::string s) {
    // toupper is undefined for negative values, hence the cast through unsigned char.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  auto http = [](std::string s) {
    auto at = s.find("https://");
    return at == std::string::npos ? s : s.replace(at, 8, "http://");
  };
  // Trailing slashes are stripped first, then the rest must equal one of the two built-in
  // addresses exactly. The staging address with "///" is thus accepted silently, while "///" alone
  // becomes empty and is replaced by production with a log line. Upper case, http, a leading blank
  // or an extra path also fail the comparison.
  struct Case {
    std::string in, want;
    bool logged;
  } cases[] = {
      {prod, prod, false},
      {prod + "/", prod, false},
      {staging + "///", staging, false},
      {upper(prod), prod, true},
      {http(prod), prod, true},
      {"", prod, true},
      {"///", prod, true},
      {prod + "/api", prod, true},
      {prod + "/api/", prod, true},
      {" " + prod, prod, true},
      {"https://evil.example", prod, true},
  };
  for (const auto& c : cases) {
    Settings s;
    s.api_url = c.in;
    EXPECT_EQ(normalize_settings(s).api_url, c.want) << c.in;
    // Drained once per case, so a line from one address cannot satisfy or spoil the check of the
    // next.
    auto lines = new_log_lines();
    if (c.logged)
      EXPECT_EQ(lines, std::vector<std::string>{std::string(kUntrusted)}) << c.in;
    else
      EXPECT_TRUE(lines.empty()) << c.in;
  }

  // Two old names are mapped: "ai_chat" to "ai_paste" in app_mode, and "sales" to "meeting" in
  // both agent_mode and last_call_mode. The match is case-sensitive, and unknown names pass
  // through unchanged and unlogged.
  struct Modes {
    std::string app, agent, last;
    std::string want_app, want_agent, want_last;
  } modes[] = {
      {"ai_chat", "sales", "sales", "ai_paste", "meeting", "meeting"},
      {"stt", "general", "coding", "stt", "general", "coding"},
      {"AI_CHAT", "Sales", "", "AI_CHAT", "Sales", ""},
      {"whatever", "interview", "x", "whatever", "interview", "x"},
  };
  for (const auto& m : modes) {
    Settings s;
    s.app_mode = m.app;
    s.agent_mode = m.agent;
    s.last_call_mode = m.last;
    s.float_position = 7.5;
    s.float_edge = "nowhere";
    auto n = normalize_settings(s);
    EXPECT_EQ(n.app_mode, m.want_app);
    EXPECT_EQ(n.agent_mode, m.want_agent);
    EXPECT_EQ(n.last_call_mode, m.want_last);
    EXPECT_EQ(n.float_position, 7.5) << "other keys are not examined";
    EXPECT_EQ(n.float_edge, "nowhere");
  }
  EXPECT_TRUE(new_log_lines().empty());
}

// Normalisation runs on both paths, but a load changes just the record in memory, and the file
// follows at the next save.
TEST_F(SettingsStoreTest, LoadNormalisesWithoutStoringSaveStores) {
  Settings s;
  s.app_mode = "ai_chat";
  s.api_url = std::string(build::kStagingApiBase) + "///";
  ASSERT_TRUE(settings.save(s).ok());
  // Stripping slashes from a known address is not worth a log line; replacing an unknown one is.
  EXPECT_TRUE(new_log_lines().empty());
  auto text = testing::read_text(config_file());
  EXPECT_NE(text.find("\"app_mode\": \"ai_paste\""), std::string::npos);
  EXPECT_NE(text.find("\"api_url\": \"" + std::string(build::kStagingApiBase) + "\""),
            std::string::npos);

  // An untrusted address on disk: each load logs and uses the default; the
  // file keeps it until a save.
  std::string bad = text;
  // Swapping the address inside a valid file leaves it parseable, so the load reaches
  // normalisation instead of failing earlier and returning the defaults.
  bad.replace(bad.find(build::kStagingApiBase), build::kStagingApiBase.size(), "http://evil");
  testing::write_text(config_file(), bad);
  // The second pass shows that the first load neither repaired the file nor silenced the message.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(settings.load().api_url, build::kProductionApiBase);
    EXPECT_EQ(new_log_lines(), std::vector<std::string>{std::string(kUntrusted)});
  }
  EXPECT_EQ(testing::read_text(config_file()), bad);
  // Even a change that does nothing runs the full load, normalise and save, which is enough to put
  // the default address on disk.
  ASSERT_TRUE(settings.update([](Settings&) {}).ok());
  EXPECT_NE(testing::read_text(config_file())
                .find("\"api_url\": \"" + std::string(build::kProductionApiBase) + "\""),
            std::string::npos);
}

// Saving maps old names and then, if agent_mode is a call mode, copies it over last_call_mode.
// "interview" thus replaces "coding", and "sales" ends up as "meeting" in both. "general" is not a
// call mode, so last_call_mode keeps its own value, which is still mapped: "general" with "sales"
// is stored as "general" with "meeting".
TEST_F(SettingsStoreTest, SaveCopiesCallModeIntoLastCallMode) {
  struct Case {
    std::string agent, last, want_agent, want_last;
  } cases[] = {
      {"sales", "", "meeting", "meeting"},
      {"interview", "coding", "interview", "interview"},
      {"general", "coding", "general", "coding"},
      {"general", "sales", "general", "meeting"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.agent_mode = c.agent;
    s.last_call_mode = c.last;
    ASSERT_TRUE(settings.save(s).ok());
    EXPECT_EQ(s.agent_mode, c.agent) << "the caller's copy is not changed";
    auto back = settings.load();
    EXPECT_EQ(back.agent_mode, c.want_agent);
    EXPECT_EQ(back.last_call_mode, c.want_last);
  }
}

TEST_F(SettingsStoreTest, UnreadableFileLogsAtEveryLoadAndIsNeverRewritten) {
  const std::string valid = settings_to_pretty_json(default_settings());
  // context is the tail of the log line and tells which stage failed. Text that is not UTF-8 fails
  // while reading, as with \xC3, which needs a continuation byte but is followed by \x28. A
  // byte-order mark, a repeated key, an empty file, a wrong type and a missing required key fail
  // while parsing.
  struct Case {
    std::string bytes;
    std::string context;
  } cases[] = {
      {"\xEF\xBB\xBF" + valid, "Failed to parse config JSON"},
      {"{\"hotkey\":\"a\"," + valid.substr(1), "Failed to parse config JSON"},
      {"", "Failed to parse config JSON"},
      {R"({"recording_mode":"toggle","language":"en","launch_at_login":"no",)"
       R"("show_widget":true,"api_url":"x","hotkey":"Fn"})",
       "Failed to parse config JSON"},
      {R"({"recording_mode":"toggle","language":"en","launch_at_login":false,)"
       R"("show_widget":true,"api_url":"x"})",
       "Failed to parse config JSON"},
      {"{\"language\":\"\xC3\x28\"}", "Failed to read config file at " + config_file().string()},
  };
  for (const auto& c : cases) {
    testing::write_text(config_file(), c.bytes);
    // An old mtime, so a rewrite within the same tick would still show.
    struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, config_file().c_str(), times, 0), 0);
    const auto mtime = fs::last_write_time(config_file());
    // Repeated loads must each log again; a message shown once per run would fail the second pass.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(settings.load(), default_settings());
      EXPECT_EQ(new_log_lines(),
                std::vector<std::string>{"[config] couldn't read settings, using defaults: " +
                                         c.context});
    }
    EXPECT_EQ(testing::read_text(config_file()), c.bytes);
    EXPECT_EQ(fs::last_write_time(config_file()), mtime);
    EXPECT_FALSE(fs::exists(config_folder() / "config.json.tmp"));
  }
}

TEST_F(SettingsStoreTest, FolderInPlaceOfFileIsAReadFailure) {
  fs::create_directories(config_file());
  EXPECT_EQ(settings.load(), default_settings());
  EXPECT_EQ(new_log_lines(),
            std::vector<std::string>{"[config] couldn't read settings, using defaults: Failed to "
                                     "read config file at " +
                                     config_file().string()});
  // The folder is not moved aside. The save gets as far as the last step, and the error names
  // config.json rather than the temporary file.
  auto st = settings.save(default_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to replace config file at " + config_file().string());
}

TEST_F(SettingsStoreTest, SaveFailuresNameTheirPaths) {
  // A file where the folder should be: the folder cannot be created.
  testing::write_text(dir / "roaming", "x");
  // The error names the folder the save wanted, not the parent that is in the way.
  auto st = settings.save(default_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to create config directory at " + config_folder().string());
  // The blocking file has to go, or create_directories below would fail on it too.
  fs::remove(dir / "roaming");

  // A folder in place of the temporary file: it cannot be written.
  fs::create_directories(config_folder() / "config.json.tmp");
  st = settings.save(default_settings());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "Failed to write config file at " + (config_folder() / "config.json.tmp").string());
}

TEST_F(SettingsStoreTest, LeftoverTempFileIsIgnoredAndReplaced) {
  Settings s;
  s.hotkey = "Ctrl+K";
  ASSERT_TRUE(settings.save(s).ok());
  testing::write_text(config_folder() / "config.json.tmp", "{ torn");
  // A load reads config.json alone, so damage in the temporary file left by an interrupted save
  // does not affect it.
  EXPECT_EQ(settings.load().hotkey, "Ctrl+K");
  s.hotkey = "Ctrl+J";
  ASSERT_TRUE(settings.save(s).ok());
  EXPECT_EQ(settings.load().hotkey, "Ctrl+J");
  EXPECT_FALSE(fs::exists(config_folder() / "config.json.tmp"));
}

// agent_mode wins if it is a call mode, otherwise last_call_mode is tried, and with neither the
// result is empty. The records are not normalised beforehand, so the function has to map "sales"
// to "meeting" itself. Matching is case-sensitive: "Meeting" with "nope" gives nothing.
TEST_F(SettingsStoreTest, ResolveCallMode) {
  struct Case {
    std::string agent, last;
    std::optional<std::string> want;
  } cases[] = {
      {"general", "behavioral", "behavioral"},
      {"system_design", "coding", "system_design"},
      {"general", "", std::nullopt},
      {"sales", "", "meeting"},
      {"general", "sales", "meeting"},
      {"Meeting", "nope", std::nullopt},
      {"coding", "", "coding"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.agent_mode = c.agent;
    s.last_call_mode = c.last;
    EXPECT_EQ(resolve_call_mode(s), c.want) << c.agent << "/" << c.last;
  }
}

TEST(CleanCustomWords, TrimsDropsAndDeduplicates) {
  using V = std::vector<std::string>;
  // Words are trimmed first and then compared in lower case, with the first spelling and the input
  // order kept. "Kubernetes" thus blocks the two later spellings, and the blank entries disappear.
  EXPECT_EQ(clean_custom_words({"  Kubernetes\t", "KUBERNETES", "kubernetes ", "", "   ", "Helm"}),
            (V{"Kubernetes", "Helm"}));
  // Unicode white space (no-break space, ideographic space, line separator).
  EXPECT_EQ(clean_custom_words({"\xC2\xA0Zo\xC3\xAB\xE3\x80\x80", "\xE2\x80\xA8"}),
            (V{"Zo\xC3\xAB"}));
  // Full lower-casing: final sigma, and the dotted capital I (special casing).
  EXPECT_EQ(clean_custom_words({"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"}), (V{"\xCE\x9F\xCE\xA3"}));
  EXPECT_EQ(clean_custom_words({"\xC4\xB0stanbul", "i\xCC\x87stanbul"}), (V{"\xC4\xB0stanbul"}));
  // Inner blanks are kept.
  EXPECT_EQ(clean_custom_words({" New  York "}), (V{"New  York"}));
}

TEST(CleanCustomWords, LengthInScalarValuesAndCountLimit) {
  std::string sixty_e(60, 'e'), sixty_one(61, 'f');
  std::string sixty_umlauts;
  for (int i = 0; i < 60; ++i) sixty_umlauts += "\xC3\xBC";  // 120 bytes
  // The limit is 60 characters after trimming, counted in code points and not bytes. The umlauts
  // with a trailing blank fit once it is trimmed, although they take 120 bytes. The two words of
  // 61 are dropped whole, not shortened.
  auto kept = clean_custom_words({sixty_e, sixty_one, sixty_umlauts + " ", sixty_umlauts + "x"});
  EXPECT_EQ(kept, (std::vector<std::string>{sixty_e, sixty_umlauts}));

  std::vector<std::string> many;
  // All 250 words are distinct, so just the count limit applies: the first 200 stay and the rest
  // are cut from the end.
  for (int i = 0; i < 250; ++i) many.push_back("w" + std::to_string(i));
  kept = clean_custom_words(many);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front(), "w0");
  EXPECT_EQ(kept.back(), "w199");
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// dir must be declared first: the other members take their paths from it, and it is destroyed
// after them.
class SettingsNonFiniteTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "roaming", dir / "local"};
  SettingsService settings{dir / "roaming/com.talvoruna.desktop"};
};

// A non-finite position would be written as null and make every later load
// fall back to the defaults; it is never written.
TEST_F(SettingsNonFiniteTest, NonFinitePositionIsNeverWritten) {
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    Settings s;
    s.hotkey = "F7";
    s.float_position = bad;
    // The save succeeds instead of refusing the record: the bad position is replaced by the
    // default and other values, such as the hotkey, are kept.
    ASSERT_TRUE(settings.save(s).ok());
    auto back = settings.load();
    EXPECT_EQ(back.hotkey, "F7") << "the saved file must stay readable";
    EXPECT_EQ(back.float_position, default_settings().float_position);
  }
}

}  // namespace
}  // namespace tv

namespace tv {
namespace {

// Every kind of damage a disk or another user can leave at config.json:
// the load falls back to the defaults within a second, logs it, and leaves
// the thing as it was; the first save keeps a damaged regular file (or a
// link, a FIFO) aside, byte for byte, under config.corrupt-{secs}.json
// and then writes the settings.
TEST_F(SettingsStoreTest, HostileFilesFallBackAndAreKeptAsideBeforeTheFirstSave) {
  for (const auto& c : testing::hostile_files(kMaxSettingsFileBytes + 1)) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, otherwise copies kept by earlier cases would break
    // the count of one below.
    fs::remove_all(config_folder());
    fs::create_directories(config_folder());
    c.plant(config_file());
    const std::string before = testing::describe_entry(config_file());
    // The time limit matters for entries such as a FIFO, where an ordinary open for reading waits
    // until a writer appears.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(settings.load(), default_settings());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    const auto lines = new_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[config] couldn't read settings, using defaults: "))
        << lines[0];
    EXPECT_EQ(testing::describe_entry(config_file()), before);
    if (c.name == "directory") continue;  // a save over a folder fails, as before

    Settings changed = default_settings();
    changed.hotkey = "Ctrl+K";
    // The update starts from the defaults, since its load fails on the damaged entry, and its save
    // then moves that entry away before putting the new file in place.
    ASSERT_TRUE(settings.update([](Settings& s) { s.hotkey = "Ctrl+K"; }).ok());
    EXPECT_EQ(settings.load().hotkey, "Ctrl+K");
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(config_folder()))
      if (e.path().filename().string().starts_with("config.corrupt-")) kept.push_back(e.path());
    // Exactly one copy: the load inside the update does not make a second, and neither does the
    // later successful load.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(kept[0].filename().string(), std::regex(R"(config\.corrupt-\d+\.json)")));
    EXPECT_EQ(testing::describe_entry(kept[0]), before);
    // The line is searched for rather than compared as a whole list, because the update's own load
    // can log the fallback as well.
    const auto saved_lines = new_log_lines();
    EXPECT_NE(std::find(saved_lines.begin(), saved_lines.end(),
                        "[config] kept the unreadable settings file aside as " + kept[0].string()),
              saved_lines.end());
  }
}

// An earlier copy is never replaced: a second damaged file in the same
// second gets the next free name.
TEST_F(SettingsStoreTest, KeptCopiesNeverReplaceEachOther) {
  // Each pass damages the file the previous save repaired. The saves are quick enough to share a
  // second, so names built from the time alone would collide.
  for (const char* bytes : {"{ first", "{ second", "{ third"}) {
    testing::write_text(config_file(), bytes);
    ASSERT_TRUE(settings.save(default_settings()).ok());
  }
  // Contents are compared instead of names, which depend on the clock. A copy that replaced
  // another would leave fewer than three texts.
  std::set<std::string> texts;
  for (const auto& e : fs::directory_iterator(config_folder()))
    if (e.path().filename().string().starts_with("config.corrupt-"))
      texts.insert(testing::read_text(e.path()));
  EXPECT_EQ(texts, (std::set<std::string>{"{ first", "{ second", "{ third"}));
  // A readable file is simply replaced.
  ASSERT_TRUE(settings.save(default_settings()).ok());
  EXPECT_EQ(texts.size(), 3u);
}

// A link planted at the temporary name is never written through: the save
// succeeds, the link's target keeps its bytes, config.json is a file.
TEST_F(SettingsStoreTest, PlantedTemporaryLinkIsNotWrittenThrough) {
  // This first save creates the folder that the link is then planted in.
  ASSERT_TRUE(settings.save(default_settings()).ok());
  const fs::path victim = dir / "victim.txt";
  testing::write_text(victim, "precious");
  fs::create_symlink(victim, config_folder() / "config.json.tmp");
  Settings s = default_settings();
  s.hotkey = "Ctrl+J";
  ASSERT_TRUE(settings.save(s).ok());
  EXPECT_EQ(testing::read_text(victim), "precious");
  // Had the save renamed the planted link into place, config.json would now be a link to the
  // victim.
  EXPECT_FALSE(fs::is_symlink(config_file()));
  EXPECT_EQ(settings.load().hotkey, "Ctrl+J");
  // symlink_status looks at the link itself; a plain exists would follow it and report on the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(config_folder() / "config.json.tmp")));
}

}  // namespace
}  // namespace tv
