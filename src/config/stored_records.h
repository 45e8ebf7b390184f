// The records that other subsystems keep in files and also hand to the
// pages: one transcript-history entry and the description of one call
// recording. This file fixes their JSON forms (key order, types, which keys
// a reader needs, which keys a writer leaves out); where they are stored is
// up to the subsystem that owns the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "bridge/page_values.h"
#include "runtime/result.h"

namespace tv {

// One item of the transcript history. Members in the order of the keys.
struct HistoryEntry {
  std::string id;                     // empty when the file had none; the history load repairs it
  std::string timestamp;              // whole Unix seconds in decimal digits
  std::string text;                   // the transcript as delivered to the user
  double duration_secs = 0;           // seconds of audio, 0 when unknown; always finite
  std::string language;               // language code such as "en"
  bool recovered = false;             // transcribed later by the delivery queue
  std::optional<std::string> source;  // "upload" for a chosen file
  std::optional<std::string> file_name;    // the chosen file's name
  std::optional<std::string> raw_text;     // the raw transcript, when it differs from `text`
  bool synced = false;                     // the account is known to hold this entry
  std::optional<std::string> device_name;  // set on entries brought down from the account
  // The dictation's recording, on entries of this computer's dictations:
  // a copy of the recording left behind by a crash is known to be in the
  // history by it. Kept in the file only; neither the pages nor the account
  // see it.
  std::optional<std::string> recording_id;

  bool operator==(const HistoryEntry&) const = default;
  // The pages' type of history_entry_to_json's form.
  TV_PAGE_RECORD(HistoryEntry, TV_KEY(id, "id"), TV_KEY(timestamp, "timestamp"),
                 TV_KEY(text, "text"), TV_KEY(duration_secs, "duration_secs"),
                 TV_KEY(language, "language"), TV_KEY_IF_TRUE(recovered, "recovered"),
                 TV_KEY_IF_SET(source, "source"), TV_KEY_IF_SET(file_name, "file_name"),
                 TV_KEY_IF_SET(raw_text, "raw_text"), TV_KEY_IF_TRUE(synced, "synced"),
                 TV_KEY_IF_SET(device_name, "device_name"));
};

// The object form: keys in declaration order, `recovered`/`synced` only when
// true, the optional texts only when present, never null. A duration that is
// not finite is written as 0.0 (a null would make the file unreadable).
nlohmann::ordered_json history_entry_to_json(const HistoryEntry& entry);

// Reads an entry object: `timestamp`, `text`, `duration_secs` and `language`
// are required; `id` defaults to ""; booleans must be true or false; the
// optional texts may be null. A null duration reads as 0 (older writers
// stored a non-finite duration that way). An entry given as an array is read
// as its values in key order and must hold at least the first five.
// Unknown keys are ignored. The error says which key failed.
Result<HistoryEntry> history_entry_from_json(const nlohmann::ordered_json& value);

// The description of one call recording, kept as meta.json in its folder.
struct RecordingMeta {
  std::string id;
  std::string mode;
  std::uint64_t started_at_ms = 0;
  std::uint64_t duration_secs = 0;
  std::string status;               // "recording", "processing", "ready" or "failed"
  std::optional<std::string> file;  // the audio file's name in the folder
  std::uint64_t size_bytes = 0;
  std::optional<std::string> needs_recovery;   // "lines-refused", "not-saved" or "lines-unsent"
  std::optional<std::string> transcript_file;  // "transcript.txt"
  std::optional<std::string> cloud;            // "saved" or "skipped"

  bool operator==(const RecordingMeta&) const = default;
};

// `file` is always written (null when absent); the last three only when
// present.
nlohmann::ordered_json recording_meta_to_json(const RecordingMeta& meta);

// Every key but `file` and the last three is required; unsigned integers
// must be whole and not negative. A `path` key is ignored.
Result<RecordingMeta> recording_meta_from_json(const nlohmann::ordered_json& value);

// The listing form: the meta object followed by `path`, the folder joined
// with `file` when that file exists, null otherwise.
nlohmann::ordered_json recording_listing_json(const RecordingMeta& meta,
                                              const std::filesystem::path& folder);

}  // namespace tv
