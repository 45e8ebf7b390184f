/*
 * Checks the desktop entries that apply_launch_at_login and install_link_handler write. Each test
 * points them at folders inside a temporary directory, lets them write, and reads the result back
 * from disk. The external desktop-file-validate tool judges the format, while exec_line and
 * exec_arguments undo the escaping of the command, so a path has to come back byte for byte. The
 * other checks look at which files exist after calls with an installed path, a development build's
 * path or an empty one.
 */
#include "shell/launch_at_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"
#include "support/test_folders.h"

namespace tv::app {
namespace {

namespace fs = std::filesystem;

// desktop-file-validate's verdict: empty when the file is valid.
std::string validate(const fs::path& file) {
  // popen reads only standard output, so 2>&1 is what brings the tool's complaints into the
  // result. The path stands in single quotes for the shell and must hold no single quote itself.
  const std::string cmd = "desktop-file-validate '" + file.string() + "' 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // Callers compare the verdict with an empty string, so a silent failure still has to yield
    // some text. rc is the raw wait status: an exit code of 1 shows as "exit 256".
    int rc = pclose(p);
    if (rc != 0 && out.empty()) out = "exit " + std::to_string(rc);
  } else {
    out = "could not run desktop-file-validate";
  }
  return out;
}

// The Exec= value split back into arguments by the Desktop Entry rules:
// first the value escapes, then the quoting, then "%%".
std::vector<std::string> exec_arguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Only a doubled backslash is folded in this pass; a single one is left for the quoting pass.
    // Four backslashes in the file become two here and one literal backslash after the quoting.
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
      unescaped += '\\';
      ++i;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string cur;
  // `any` tells an argument that has begun from none: an opening quote sets it, so "" gives an
  // empty argument, while several blanks in a row give nothing.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    char c = unescaped[i];
    if (quoted) {
      // Inside quotes a backslash makes the next character literal, so an escaped quote is added
      // to the argument and does not end it.
      if (c == '\\' && i + 1 < unescaped.size()) {
        cur += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        // "100%% sure" comes back as "100% sure". Outside quotes no percent sign is folded, so a
        // bare %u is returned as it stands.
        cur += '%';
        ++i;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) args.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  // No blank follows the last argument, so the loop has not stored it yet.
  if (any) args.push_back(cur);
  return args;
}

std::string exec_line(const std::string& text) {
  // The leading newline keeps a key such as TryExec= from matching. It is also why 6 characters
  // are skipped and why the search for the line's end starts at `at + 1`. In "a\nExec=x\n" `at` is
  // 1 and the end is 8, which leaves one character, "x". The text must hold an Exec= line.
  auto at = text.find("\nExec=");
  return text.substr(at + 6, text.find('\n', at + 1) - at - 6);
}

class LaunchAtLoginTest : public ::testing::Test {
 protected:
  // Declared before `folders`, whose initializer uses it: members are built in this order.
  testing::TempDir dir;
  ::tv::testing::TestFolders folders{dir / "config", dir / "data"};
  fs::path autostart() const { return dir / "config" / "autostart" / "talvoruna.desktop"; }
};

TEST_F(LaunchAtLoginTest, FilesAreValidAndGiveBackTheExactPath) {
  // The first two paths hold characters with a meaning in an Exec= value: blank, percent sign,
  // double quote, dollar, backquote and backslash. The last one needs no escaping.
  const std::vector<std::string> paths = {
      "/opt/Talvoruna App/100% sure/talvoruna",
      "/home/u/we\"ird $HOME `x` back\\slash/talvoruna",
      "/usr/bin/talvoruna",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    // From the second round on an entry is already there, so reading this round's path back also
    // shows that the file is rewritten.
    apply_launch_at_login(folders, true, [&] { return path; });
    ASSERT_TRUE(fs::exists(autostart()));
    EXPECT_EQ(validate(autostart()), "");
    const std::string text = ::tv::testing::read_text(autostart());
    EXPECT_THAT(text, ::testing::HasSubstr("\nName=Talvoruna\n"));
    EXPECT_THAT(exec_arguments(exec_line(text)), ::testing::ElementsAre(path));

    auto handler = install_link_handler(folders, path);
    ASSERT_TRUE(handler.ok()) << handler.error();
    EXPECT_EQ(*handler, dir / "data" / "applications" / "com.talvoruna.desktop.desktop");
    EXPECT_EQ(validate(*handler), "");
    const std::string h = ::tv::testing::read_text(*handler);
    EXPECT_THAT(h, ::testing::HasSubstr("\nMimeType=x-scheme-handler/talvoruna;\n"));
    // %u is the field code a launcher replaces with the link, so it must stay a separate argument
    // after the path.
    EXPECT_THAT(exec_arguments(exec_line(h)), ::testing::ElementsAre(path, "%u"));
  }
  // A path no Exec= line can carry writes nothing.
  fs::remove(autostart());
  // The newline would end the Exec= line in the middle of the path. The entry of the last round
  // had to go first, or the check below would find it.
  apply_launch_at_login(folders, true, [] { return std::string("/opt/a\nb/talvoruna"); });
  EXPECT_FALSE(fs::exists(autostart()));
}

// The installed program's one entry is its launcher and its link handler:
// shown, with the theme's icon and the windows' class, and it takes the
// place of the two entries earlier installs wrote.
TEST_F(LaunchAtLoginTest, TheInstalledEntryIsTheLauncherAndReplacesTheOldPair) {
  const fs::path apps = dir / "data" / "applications";
  fs::create_directories(apps);
  // Two entries under the names to be replaced, then one that the install has to leave alone.
  for (const char* old : {"talvoruna-launcher.desktop", "talvoruna.desktop"})
    ::tv::testing::write_text(apps / old, "[Desktop Entry]\nType=Application\nName=old\nExec=x\n");
  ::tv::testing::write_text(apps / "talvoruna-dev.desktop", "kept");

  auto entry = install_link_handler(folders, "/home/u/.local/bin/talvoruna");
  ASSERT_TRUE(entry.ok()) << entry.error();
  const std::string text = ::tv::testing::read_text(*entry);
  for (const char* line : {"Name=Talvoruna", "Icon=talvoruna", "StartupWMClass=talvoruna",
                           "MimeType=x-scheme-handler/talvoruna;", "Terminal=false"})
    EXPECT_THAT(text, ::testing::HasSubstr(std::string("\n") + line + "\n"));
  for (const char* key : {"\nCategories=", "\nComment=", "\nKeywords="})
    EXPECT_THAT(text, ::testing::HasSubstr(key));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("NoDisplay")));

  std::vector<std::string> left;
  // Listing the whole folder catches a leftover and an unexpected extra file alike.
  for (const auto& e : fs::directory_iterator(apps)) left.push_back(e.path().filename().string());
  EXPECT_THAT(left, ::testing::UnorderedElementsAre("com.talvoruna.desktop.desktop",
                                                    "talvoruna-dev.desktop"));
  // The development build's hidden entry never removes the installed one.
  ASSERT_TRUE(install_link_handler(folders, "/home/u/src/talvoruna/build/dev/src/talvoruna").ok());
  EXPECT_TRUE(fs::exists(apps / "com.talvoruna.desktop.desktop"));
}

TEST_F(LaunchAtLoginTest, DevelopmentBuildsAreNeverStartedButStillRemoved) {
  const std::string dev = "/home/u/src/talvoruna/build/dev/src/talvoruna";
  apply_launch_at_login(folders, true, [&] { return dev; });
  EXPECT_FALSE(fs::exists(autostart()));
  apply_launch_at_login(folders, true, [] { return std::string("/usr/bin/talvoruna"); });
  ASSERT_TRUE(fs::exists(autostart()));
  // An installed path wrote the entry, yet switching off from a development build removes it: the
  // path decides only whether an entry may be written.
  apply_launch_at_login(folders, false, [&] { return dev; });
  EXPECT_FALSE(fs::exists(autostart()));
  // No path known: nothing at all.
  apply_launch_at_login(folders, true, [] { return std::string(); });
  EXPECT_FALSE(fs::exists(autostart()));

  // The development build's link handler has its own file and name.
  auto handler = install_link_handler(folders, dev);
  ASSERT_TRUE(handler.ok());
  EXPECT_EQ(handler->filename(), "talvoruna-dev.desktop");
  EXPECT_THAT(::tv::testing::read_text(*handler),
              ::testing::HasSubstr("\nName=Talvoruna (development build)\n"));
  EXPECT_EQ(validate(*handler), "");
}

}  // namespace
}  // namespace tv::app
