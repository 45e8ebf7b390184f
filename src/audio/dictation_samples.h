// Optional samples of successful dictations: "<ms>.ogg" with the audio as it
// was sent and "<ms>.json" with the text and how it was made, in the samples
// folder; only the newest 500 stay.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/result.h"

namespace tv {

inline constexpr std::size_t kMaxDictationSamples = 500;

struct DictationSample {
  std::string audio;  // the Ogg Opus bytes sent for transcription
  std::string text;
  std::vector<std::string> words_sent;
  std::string engine;
  std::optional<std::string> raw;
  double duration_secs = 0;
};

// Starts a "dictation-sample" thread that keeps the sample in `folder`
// (dictation_samples_dir); not waited for.
void start_sample_writer(DictationSample sample, std::filesystem::path folder);

// The thread's body: writes into `folder` under the current time and logs
// the outcome.
void keep_dictation_sample(const DictationSample& sample, const std::filesystem::path& folder);

// Writes the pair under `stem`, then prunes to the newest 500. Gives the
// number of samples left (0 when the folder cannot be listed), or an error.
Result<std::size_t> write_dictation_sample(const std::filesystem::path& folder, std::uint64_t stem,
                                           const DictationSample& sample);

// The description file's text (keys in alphabetical order, 2-space indent,
// no final newline).
std::string dictation_sample_json(std::uint64_t stem, const DictationSample& sample);

}  // namespace tv
