/*
 * Keeps recordings as files in one folder and arbitrates which task may work on a file. The part
 * of a file name before the first underscore is the recording's id: saving builds it from the
 * start time, and the lookup functions cut it out again. Claims live only in memory, in a
 * mutex-guarded set of paths, and each claim object gives its path back when it is released or
 * destroyed.
 */
#include "dictation/pending_recordings.h"

#include "runtime/atomic_file.h"

namespace tv::dictation {

namespace fs = std::filesystem;

fs::path pending_dir(const AppFolders& folders) { return folders.app_folder() / "pending"; }

Result<fs::path> save_pending_recording(const fs::path& folder, std::string_view ogg,
                                        std::string_view language, std::uint64_t start_ms) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(ec.message());
  std::string lang;
  // Only ASCII letters, digits and "-" survive, so "en_US" becomes "enUS" and no path separator
  // can enter the file name.
  for (char c : language)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
      lang.push_back(c);
  const std::string ms = std::to_string(start_ms);
  std::string stem = ms + "_" + lang;
  // A failed exists() check returns false with ec set; "|| ec" brings that case into the body,
  // which returns the error. With 500_en.ogg and 500-1_en.ogg taken, the loop ends on 500-2_en.
  for (std::uint64_t n = 1; fs::exists(folder / (stem + ".ogg"), ec) || ec; ++n) {
    if (ec) return err(ec.message());
    stem = ms + "-" + std::to_string(n) + "_" + lang;
  }
  const fs::path target = folder / (stem + ".ogg");
  TV_TRY(write_file_atomically(target, ogg, stem + ".ogg.tmp"));
  return target;
}

std::string recording_id_of(const fs::path& path) {
  std::string stem = path.stem().native();
  if (const auto us = stem.find('_'); us != std::string::npos) stem.resize(us);
  return stem;
}

std::optional<std::uint64_t> journal_name_ms(const fs::path& journal) {
  const std::string stem = journal.stem().native();
  // Nineteen digits give at most 10^19 - 1, which fits in 64 unsigned bits, so the sum below
  // cannot overflow.
  if (stem.empty() || stem.size() > 19) return std::nullopt;
  std::uint64_t ms = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    ms = ms * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return ms;
}

std::optional<fs::path> pending_file_of(const fs::path& folder, const std::string& recording_id) {
  if (recording_id.empty()) return std::nullopt;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code type_ec;
    // The extension of a half-written "500_en.ogg.tmp" is ".tmp", so it is never matched.
    if (p.extension() == ".ogg" && it->is_regular_file(type_ec) && !type_ec &&
        recording_id_of(p) == recording_id)
      return p;
  }
  return std::nullopt;
}

Result<fs::path> move_to_failed(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  const fs::path failed = folder / "failed";
  fs::create_directories(failed, ec);
  if (ec) return err(ec.message());
  const fs::path target = failed / path.filename();
  fs::rename(path, target, ec);
  if (ec) return err(ec.message());
  return target;
}

void InFlightClaim::release() {
  if (set_) {
    // Dropping the pointer afterwards makes a second release, or the destructor after one, do
    // nothing.
    set_->release(path_);
    set_.reset();
  }
}

std::unique_ptr<InFlightClaim> InFlightSet::claim(const fs::path& path) {
  {
    std::lock_guard lock(mu_);
    // Check and insertion are one step under the lock, so of two tasks racing for a path only one
    // gets a claim.
    if (!paths_.insert(path).second) return nullptr;
  }
  return std::make_unique<InFlightClaim>(shared_from_this(), path);
}

void InFlightSet::release(const fs::path& path) {
  std::lock_guard lock(mu_);
  paths_.erase(path);
}

bool InFlightSet::contains(const fs::path& path) const {
  std::lock_guard lock(mu_);
  return paths_.count(path) != 0;
}

}  // namespace tv::dictation
