/*
 * Lists, shows, reads, updates and deletes saved recordings, each a folder with its own metadata
 * under one recordings folder. The methods keep no results between calls: they look up the folder
 * by id, read its metadata afresh and follow the file names found there. Those names go through
 * plain_file_name before they are joined to a path. Deletion differs, as it checks the id itself
 * and needs no readable metadata.
 */
#include "call/recording_commands.h"

#include "runtime/atomic_file.h"
#include "runtime/read_file.h"
#include "runtime/text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "call/recording_files.h"
#include "platform/window_queries.h"

namespace tv::call {

namespace fs = std::filesystem;

namespace {

class DesktopFileExplorer final : public FileExplorer {
 public:
  explicit DesktopFileExplorer(std::shared_ptr<port::Ports> ports) : ports_(std::move(ports)) {}
  Status reveal(const fs::path& target) override {
    return reveal_in_explorer(*ports_, target.string());
  }
  Status open_folder(const fs::path& folder) override {
    return tv::open_folder(*ports_, folder.string());
  }

 private:
  std::shared_ptr<port::Ports> ports_;
};

// symlink_status looks at the entry itself, so a link to a file is not regular. A failed query
// also gives false, without throwing.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(p, ec));
}

// A link counts as existing even when its target is gone.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::shared_ptr<FileExplorer> desktop_file_explorer(std::shared_ptr<port::Ports> ports) {
  return std::make_shared<DesktopFileExplorer>(std::move(ports));
}

// Gives an empty result when there is no recordings folder, and what was gathered so far when the
// iteration fails partway.
std::vector<std::pair<RecordingMeta, fs::path>> RecordingCommands::scan() const {
  std::vector<std::pair<RecordingMeta, fs::path>> out;
  if (!recordings_) return out;
  std::error_code ec;
  fs::directory_iterator it(*recordings_, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    // Kept apart from ec, so a failed type query on one entry does not end the scan. is_directory
    // follows links, hence the separate is_symlink test.
    std::error_code type_ec;
    // Journals and other plain files have no meta.json; links are not ours.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto meta = read_recording_meta(it->path())) out.emplace_back(std::move(*meta), it->path());
  }
  // Newest first: starts of 5, 9 and 7 come out as 9, 7, 5.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.first.started_at_ms > b.first.started_at_ms;
  });
  return out;
}

nlohmann::ordered_json RecordingCommands::list() const {
  auto items = nlohmann::ordered_json::array();
  for (const auto& [meta, folder] : scan()) items.push_back(recording_listing_json(meta, folder));
  return items;
}

Status RecordingCommands::reveal(const std::string& id) const {
  if (!recordings_) return err(std::string(kNoRecordingsFolder));
  auto folder = recording_folder(recordings_, id);
  if (!folder) return err(std::string(kCallNotHere));
  fs::path target = *folder;
  // The audio file is preferred; without readable metadata, a usable name or an existing entry,
  // target stays the folder.
  if (auto meta = read_recording_meta(*folder)) {
    if (auto name = plain_file_name(meta->file); name && exists_no_follow(*folder / *name))
      target = *folder / *name;
  }
  return explorer_->reveal(target);
}

// An empty optional means there is no transcript to show; an error means one is there but could
// not be used.
Result<std::optional<std::string>> RecordingCommands::read_transcript(const std::string& id) const {
  using Answer = std::optional<std::string>;
  auto folder = recording_folder(recordings_, id);
  if (!folder) return Answer{};
  auto meta = read_recording_meta(*folder);
  if (!meta) return Answer{};
  auto name = plain_file_name(meta->transcript_file);
  if (!name) return Answer{};
  const fs::path file = *folder / *name;
  if (!exists_no_follow(file)) return Answer{};
  auto text = read_regular_file(file, kMaxTranscriptBytes, nullptr, LinkRule::kRefuse);
  if (!text) return err("Couldn't read the transcript: " + text.error());
  // The text goes out as a JSON string, which has to be UTF-8.
  if (!text::is_valid_utf8(*text))
    return err("Couldn't read the transcript: stream did not contain valid UTF-8");
  return Answer{std::move(*text)};
}

Status RecordingCommands::reveal_folder() const {
  if (!recordings_) return err(std::string(kNoRecordingsFolder));
  std::error_code ec;
  // Lets the folder be opened before the first recording exists. An error here is not returned;
  // the answer is the one from open_folder.
  fs::create_directories(*recordings_, ec);
  return explorer_->open_folder(*recordings_);
}

Result<std::pair<fs::path, RecordingMeta>> RecordingCommands::check_saved_audio(
    const std::string& id) const {
  auto folder = recording_folder(recordings_, id);
  if (!folder) return err(std::string(kCallNotHere));
  auto meta = read_recording_meta(*folder);
  if (!meta) return err(std::string(kCallNotHere));
  // The status is judged before the file, so an unfinished recording gets its own message rather
  // than the one for missing audio.
  if (meta->status == "failed")
    return err("The audio for this call couldn't be saved, so there's nothing to transcribe.");
  if (meta->status == "processing")
    return err("The audio is still being saved. Try again in a few seconds.");
  if (meta->status == "recording") return err("This call is still being recorded.");
  auto name = plain_file_name(meta->file);
  if (!name || !is_regular(*folder / *name))
    return err("The audio for this call isn't on this computer any more.");
  return std::pair{*folder / *name, std::move(*meta)};
}

Status RecordingCommands::save_transcript(const std::string& id, const std::string& text) const {
  auto folder = recording_folder(recordings_, id);
  if (!folder || !read_recording_meta(*folder)) return err(std::string(kCallNotHere));
  // Through a temporary file of our own, renamed over the name: whatever
  // lies there (a link, a FIFO) is replaced, never written through.
  const fs::path file = *folder / kTranscriptFileName;
  // The file comes before the metadata, so meta.json is not pointed at a transcript whose write
  // failed.
  if (auto st = write_file_atomically(file, text); !st)
    return err("Couldn't save the transcript: " + st.error());
  (void)update_recording_meta_file(*folder, [](RecordingMeta& m) {
    m.transcript_file = std::string(kTranscriptFileName);
    return true;
  });
  return {};
}

void RecordingCommands::update_cloud_state(const std::string& id, const std::string& cloud) const {
  auto folder = recording_folder(recordings_, id);
  if (!folder) return;
  (void)update_recording_meta_file(*folder, [&](RecordingMeta& m) {
    m.cloud = cloud;
    return true;
  });
}

Status RecordingCommands::delete_recording(const std::string& id) const {
  // Refused before anything is touched: "a.b" is never taken for "ab", and
  // an id without one allowed character never names the recordings folder.
  if (!is_valid_recording_id(id)) return err(std::string(kCallNotHere));
  if (!recordings_) return {};
  const fs::path folder = *recordings_ / id;
  std::error_code ec;
  // A missing folder, a plain file or a link is left alone and reported as success.
  const auto st = fs::symlink_status(folder, ec);
  if (!fs::is_directory(st)) return {};
  // A link in the recordings folder would lead elsewhere; only a real folder
  // directly inside it is removed.
  if (folder.parent_path() != *recordings_ || folder.filename() == "." || folder.filename() == "..")
    return {};
  // Links inside the folder are removed, not followed. An error can leave part of the contents
  // deleted.
  fs::remove_all(folder, ec);
  if (ec) return err(ec.message());
  return {};
}

}  // namespace tv::call
