/*
 * Keeps recent dictations on disk as pairs of files, audio and JSON description, that share one
 * decimal stem. A detached thread owns the sample, takes the stem from the clock in milliseconds,
 * writes the audio and then the description, and prunes the lowest stems beyond the limit. Errors
 * come back as results and end as log lines. Nothing is remembered between calls: each prune lists
 * the folder afresh.
 */
#include "audio/dictation_samples.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "audio/audio_folders.h"
#include "runtime/atomic_file.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"
#include "runtime/threads.h"

namespace tv {

namespace {

// Through a temporary file of our own, renamed over the name: a link or a
// FIFO planted there is replaced, never written through.
Status write_whole(const std::filesystem::path& path, const std::string& bytes) {
  return write_file_atomically(path, bytes);
}

// Only stems in plain decimal count, as the pruning writes them when it
// deletes. A "+5" or "05" stem would be counted but deleted as "5" and so
// never leave; such names are left alone.
std::optional<std::uint64_t> sample_stem(const std::filesystem::path& name) {
  auto ext = name.extension();
  if (ext != ".ogg" && ext != ".json") return std::nullopt;
  std::string stem = name.stem().string();
  // UINT64_MAX has 20 digits, so a longer stem cannot fit. A lone "0" passes.
  if (stem.empty() || stem.size() > 20 || (stem.size() > 1 && stem[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap. After 1844674407370955161 a further 6 is
    // refused, since (UINT64_MAX - 6) / 10 is 1844674407370955160.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The set merges the two files of a pair into one entry and sorts by number, so deletion starts
// with the oldest: 502 stems lose the lowest two.
std::size_t prune(const std::filesystem::path& folder) {
  std::set<std::uint64_t> stems;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto s = sample_stem(it->path().filename())) stems.insert(*s);
  }
  if (stems.size() > kMaxDictationSamples) {
    std::size_t excess = stems.size() - kMaxDictationSamples;
    for (auto s = stems.begin(); excess > 0; ++s, --excess) {
      // A stem may have just one of its files; removing a missing one is no error.
      std::filesystem::remove(folder / (std::to_string(*s) + ".ogg"), ec);
      std::filesystem::remove(folder / (std::to_string(*s) + ".json"), ec);
    }
  }
  return std::min(stems.size(), kMaxDictationSamples);
}

}  // namespace

std::string dictation_sample_json(std::uint64_t stem, const DictationSample& sample) {
  json::Json j = json::Json::object();
  // JSON has no NaN or infinity, so such a duration becomes null.
  j["duration_secs"] =
      std::isfinite(sample.duration_secs) ? json::Json(sample.duration_secs) : json::Json();
  j["engine"] = sample.engine;
  j["raw"] = json::value_or_null(sample.raw);
  j["text"] = sample.text;
  j["ts"] = stem;
  // Created even without words, so that the key holds [] then.
  j["words_sent"] = json::Json::array();
  for (auto& w : sample.words_sent) j["words_sent"].push_back(w);
  return json::dump_pretty(j);
}

Result<std::size_t> write_dictation_sample(const std::filesystem::path& folder, std::uint64_t stem,
                                           const DictationSample& sample) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err("create dir: " + ec.message());
  std::string description = dictation_sample_json(stem, sample);
  std::string name = std::to_string(stem);
  // A failure here leaves no description behind. If only the description fails, the audio stays
  // and counts as a sample in later prunes.
  if (auto st = write_whole(folder / (name + ".ogg"), sample.audio); !st)
    return err("write audio: " + st.error());
  if (auto st = write_whole(folder / (name + ".json"), description); !st)
    return err("write json: " + st.error());
  return prune(folder);
}

void keep_dictation_sample(const DictationSample& sample, const std::filesystem::path& folder) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives 0; a plain cast would wrap to a huge stem that sorts as the
  // newest.
  auto stem = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  auto kept = write_dictation_sample(folder, stem, sample);
  if (kept)
    append_log_line("[samples] kept 1 (" + std::to_string(*kept) + " total)");
  else
    append_log_line("[samples] couldn't keep this dictation: " + kept.error());
}

void start_sample_writer(DictationSample sample, std::filesystem::path folder) {
  try {
    // The closure owns both values, so the caller's may go at once. Detaching keeps the thread
    // object's destructor from waiting for the disk.
    spawn_named("dictation-sample", [sample = std::move(sample),
                                     folder = std::move(folder)](std::stop_token) {
      keep_dictation_sample(sample, folder);
    }).detach();
  } catch (const std::system_error& e) {
    append_log_line(std::string("[samples] couldn't start the writer: ") + e.what());
  }
}

}  // namespace tv
