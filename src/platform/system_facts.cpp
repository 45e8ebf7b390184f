/*
 * Answers small questions about the system from the ports, the os-release files and a path.
 * Microphone state passes from the probe through microphone_consent to the number the pages get,
 * and a page name becomes a PermissionPage before a settings program is started. os_version reads
 * a file and leaves the parsing to os_version_from_os_release, which can thus be used on text
 * alone. No state is kept between calls.
 */
#include "platform/system_facts.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "port/microphone_state.h"
#include "port/process_launcher.h"
#include "runtime/text.h"

namespace tv {

namespace {

// Removes os-release quoting: one level of "..." or '...', with the
// backslash escapes of double quotes.
std::string unquote(std::string_view v) {
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
    return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Skips the backslash and keeps the character after it, so a\"b becomes a"b. A backslash at
      // the very end has nothing to escape and is kept.
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

}  // namespace

const char* mic_consent_log_name(MicConsent c) {
  switch (c) {
    case MicConsent::NotAsked:
      return "not-asked";
    case MicConsent::Restricted:
      return "RESTRICTED";
    case MicConsent::Denied:
      return "DENIED";
    case MicConsent::Granted:
      return "granted";
  }
  // Reached only by a value outside the enumerators, such as one cast from an int.
  return "not-asked";
}

MicConsent microphone_consent(port::Ports& ports) {
  // Only a muted default input denies; a question that cannot be answered
  // counts as not denied, so the pages only ever see granted or denied.
  auto probe = ports.microphone_probe();
  if (!probe) return MicConsent::Granted;
  return probe->default_input_state() == port::MicrophoneState::Muted ? MicConsent::Denied
                                                                      : MicConsent::Granted;
}

int check_microphone_permission(port::Ports& ports) {
  // Sends the enumerator's own value, here 2 or 3, so renumbering MicConsent would change what the
  // pages receive.
  return static_cast<int>(microphone_consent(ports));
}

std::optional<PermissionPage> permission_page_from_string(std::string_view s) {
  // The comparison is exact, including case: "systemaudio" gives nothing.
  if (s == "microphone") return PermissionPage::Microphone;
  if (s == "accessibility") return PermissionPage::Accessibility;
  if (s == "systemAudio") return PermissionPage::SystemAudio;
  return std::nullopt;
}

void open_privacy_settings(port::Ports& ports, PermissionPage page) {
  if (page == PermissionPage::Accessibility) return;
  auto launcher = ports.process_launcher();
  if (!launcher) return;
  // The desktop's own sound panel where there is one, else the volume
  // control of the sound server.
  if (launcher->start_detached({"gnome-control-center", "sound"})) return;
  (void)launcher->start_detached({"pavucontrol"});
}

void open_permission_settings_cmd(port::Ports& ports, PermissionPage page) {
  open_privacy_settings(ports, page);
}

std::string os_version_from_os_release(std::string_view text) {
  std::string pretty, name, version;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a value may contain more of them. Lines without one, and
    // comments, are skipped.
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    std::string key = line.substr(0, eq);
    // Trimming comes before unquoting because unquote looks for the quotes at the very first and
    // last character. If a key occurs twice, the later line wins.
    std::string value = unquote(text::trim_white_space(line.substr(eq + 1)));
    if (key == "PRETTY_NAME") pretty = value;
    if (key == "NAME") name = value;
    if (key == "VERSION_ID") version = value;
  }
  // Blanks inside the quotes survive the first trimming. This second one makes PRETTY_NAME="  "
  // count as empty, so that the name and version are used.
  pretty = std::string(text::trim_white_space(pretty));
  if (!pretty.empty()) return pretty;
  // Trimming covers a missing half: NAME=Debian without VERSION_ID gives "Debian " and then
  // "Debian"; with neither, the lone space becomes empty.
  std::string both(text::trim_white_space(name + " " + version));
  return both.empty() ? "unknown" : both;
}

std::string os_version() {
  // The first file that opens decides the answer, even if its text yields "unknown"; a later one
  // is read only when the earlier cannot be opened.
  for (const auto& p : kOsReleasePaths) {
    std::ifstream f(p, std::ios::binary);
    if (!f) continue;
    std::ostringstream ss;
    ss << f.rdbuf();
    return os_version_from_os_release(ss.str());
  }
  return "unknown";
}

bool is_dev_build(const std::string& executable_path) {
  // Lower-cases ASCII letters and turns slashes into backslashes, so one list serves both path
  // styles: /home/me/Build/dev/src/app becomes \home\me\build\dev\src\app and matches
  // \build\dev\src\.
  std::string p = executable_path;
  for (char& c : p) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
  static const char* kMarks[] = {
      "\\target\\debug\\",      "\\target\\release\\", "\\target\\x86_64-pc-windows-msvc\\",
      "\\build\\dev\\src\\",    "\\build\\ci\\src\\",  "\\build\\asan\\src\\",
      "\\build\\release\\src\\"};
  for (const char* m : kMarks)
    if (p.find(m) != std::string::npos) return true;
  return false;
}

}  // namespace tv
