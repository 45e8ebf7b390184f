#include "update/install_record.h"

#include <system_error>

#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/read_file.h"
#include "runtime/text.h"

namespace tv::update {

InstallRecord::InstallRecord(std::filesystem::path path, std::string running_version)
    : path_(std::move(path)), running_version_(std::move(running_version)) {
  // A version text; anything longer, or a link, is not a record of ours.
  auto text = read_regular_file(path_, 4096, nullptr, LinkRule::kRefuse);
  if (!text || !text::is_valid_utf8(*text)) return;
  const std::string version(text::trim_white_space(*text));
  if (version.empty() || version == running_version_) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    return;
  }
  refused_ = version;
  append_log_line("[update] v" + outside_text(version) + " was installed, but v" +
                  running_version_ + " runs after the restart; that update is refused from now on");
}

void InstallRecord::installed(std::string_view version) const {
  (void)write_file_atomically(path_, version);
}

std::filesystem::path install_record_path(const std::filesystem::path& config_folder) {
  return config_folder / "update_installed";
}

}  // namespace tv::update
