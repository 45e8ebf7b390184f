#include "app/page_types.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "app/program_subsystems.h"
#include "bridge/command_table.h"
#include "config/call_mode.h"
#include "support/temp_dir.h"
#include "support/test_folders.h"
#include "support/test_program.h"

namespace tv::app {
namespace {

// The commands of the table that no subsystem of this version registers:
// they answer the "not available in this version" refusal until their
// subsystem arrives. A new command must be declared and registered by its
// subsystem (and leave this list), never added here.
const std::set<std::string_view> kNotYetRegistered = {};

// The program's subsystems over a test's folders and a desktop without
// ports, built and never started.
struct ListedProgram {
  ::tv::testing::TempDir tmp;
  ::tv::testing::TestFolders folders{tmp / "roaming", tmp / "local"};
  ::tv::testing::TestProgram program{folders};
  SubsystemList subsystems = make_program_subsystems(program.services());
};

// Every registered command is its table row (name, thread, argument keys and
// kinds); every row is registered by exactly one subsystem, or is one of the
// rows not registered yet.
TEST(ProgramCommands, EveryRowIsRegisteredByExactlyOneSubsystem) {
  ::tv::testing::TempDir tmp;
  ::tv::testing::TestFolders folders(tmp / "roaming", tmp / "local");
  ::tv::testing::TestProgram program(folders);
  std::map<std::string_view, std::vector<std::string_view>> owners;
  for (auto& subsystem : make_program_subsystems(program.services())) {
    bridge::CommandRegistry own;
    subsystem->register_commands(own);
    for (const auto& d : own.declarations()) {
      EXPECT_TRUE(bridge::matches_table(d)) << bridge::matches_table(d).error();
      owners[d.name].push_back(subsystem->name());
    }
  }
  // All of them together register without a clash.
  auto all = program_command_declarations(make_program_subsystems(program.services()));
  EXPECT_EQ(all.size(), owners.size());
  for (const auto& spec : bridge::command_table()) {
    auto it = owners.find(spec.name);
    if (kNotYetRegistered.count(spec.name)) {
      EXPECT_EQ(it, owners.end()) << spec.name << " is registered: remove it from the list";
    } else {
      ASSERT_NE(it, owners.end()) << spec.name << " is registered by no subsystem";
      EXPECT_EQ(it->second.size(), 1u) << spec.name;
    }
  }
  EXPECT_EQ(owners.size() + kNotYetRegistered.size(), bridge::command_table().size());
}

// The pages' generated module names exactly the table's commands and is the
// text the declarations give now.
TEST(PageTypes, CommittedModuleIsCurrent) {
  ListedProgram listed;
  const std::string text = page_types_module(listed.subsystems);
  for (const auto& spec : bridge::command_table()) {
    EXPECT_NE(text.find("\n  " + std::string(spec.name) + ": { args: "), std::string::npos)
        << spec.name;
  }
  std::ifstream in(std::string(TALVORUNA_SOURCE_DIR) + "/" + kPageTypesPath, std::ios::binary);
  ASSERT_TRUE(in) << kPageTypesPath << " is missing: cmake --build <build> --target page_types";
  std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, text) << kPageTypesPath
                             << " is not current: cmake --build <build> --target page_types";
}

// The pages' call modes are the back-end's enum, in its order.
TEST(PageTypes, ModuleListsTheCallModes) {
  ListedProgram listed;
  const std::string text = page_types_module(listed.subsystems);
  std::string list = "export const CALL_MODES: readonly CallMode[] = [\n";
  for (CallMode m : kCallModes) list += "  \"" + std::string(mode_name(m)) + "\",\n";
  EXPECT_NE(text.find(list + "];\n"), std::string::npos) << text;
  EXPECT_NE(text.find("export const INTERVIEW_MODES: readonly CallMode[] = [\n  \"interview\",\n"
                      "  \"behavioral\",\n  \"coding\",\n  \"system_design\",\n];\n"),
            std::string::npos);
  EXPECT_NE(text.find("export const OLDER_MEETING_MODE = \"sales\";\n"), std::string::npos);
}

// Every event declared in the back-end's sources (`bridge::Event<...> k{"name"}`)
// is in the module's list, so a declaration the generator does not list is
// found here rather than by a page that cannot name it.
TEST(PageTypes, EveryDeclaredEventIsListed) {
  std::set<std::string> listed;
  ListedProgram program;
  for (const auto& e : program_event_declarations(program.subsystems)) {
    EXPECT_TRUE(listed.insert(std::string(e.name)).second) << e.name << " is listed twice";
  }
  const std::regex declaration(R"re(bridge::Event<[^;]*>\s+k\w+\{\s*"([^"]+)"\s*\})re");
  std::set<std::string> declared;
  for (const auto& f : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(TALVORUNA_SOURCE_DIR) / "src")) {
    if (f.path().extension() != ".h" || f.path().filename().string().ends_with("_test.h")) continue;
    std::ifstream in(f.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), declaration), end; it != end; ++it) {
      declared.insert((*it)[1].str());
    }
  }
  EXPECT_GT(declared.size(), 50u);
  for (const auto& name : declared) {
    EXPECT_TRUE(listed.count(name))
        << name << " is declared but not in program_event_declarations()";
  }
}

}  // namespace
}  // namespace tv::app
