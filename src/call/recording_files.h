// The layout of the call recordings on disk: the recordings folder, one
// folder per recording named by its id, the recording's meta.json and the
// 44-byte WAV header of its tracks and of the joined file.
//
// Every read-modify-write of one recording's meta.json holds that
// recording's lock (recording_meta_lock), so a late mark and the join never
// lose each other's write. Any thread may call these; they block on the disk.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_folders.h"
#include "config/stored_records.h"
#include "runtime/result.h"

namespace tv::call {

// Where recording code writes its diagnostic lines; append_log_line unless a
// test listens.
using LogLine = std::function<void(std::string_view)>;
LogLine default_log();

inline constexpr std::string_view kMetaFileName = "meta.json";
inline constexpr std::string_view kYouTrackName = "you.wav";
inline constexpr std::string_view kThemTrackName = "them.wav";
inline constexpr std::string_view kJoinedFileName = "recording.wav";
inline constexpr std::string_view kTranscriptFileName = "transcript.txt";

// A meta.json larger than this is not ours and is not read.
inline constexpr std::size_t kMaxMetaBytes = 64 * 1024;
// The largest data size a WAV header can carry with its RIFF size in 32 bits.
inline constexpr std::uint64_t kMaxWavDataBytes = 4294967259ull;
inline constexpr std::size_t kWavHeaderBytes = 44;

// "<roaming>/com.talvoruna.desktop/recordings", or nothing when the system
// names no roaming folder (then no recording is made).
std::optional<std::filesystem::path> recordings_dir(const AppFolders& folders);

// The id with every character removed that is not an ASCII letter, digit,
// "_" or "-".
std::string clean_recording_id(std::string_view id);
// The system's id rule: 1 to 64 ASCII letters, digits, "_" and "-".
bool is_valid_recording_id(std::string_view id);

// The folder of a recording: only for an id that passes the id rule (an id
// that is not clean is refused, never cleaned) and a known recordings folder.
std::optional<std::filesystem::path> recording_folder(
    const std::optional<std::filesystem::path>& recordings, std::string_view id);

// True when the id has a recording folder whose meta.json is a regular file.
bool recording_meta_file(const std::optional<std::filesystem::path>& recordings,
                         std::string_view id);

// A file name read back from meta.json, when it is one plain name (no
// separator, not "." or "..", no NUL); nothing otherwise.
std::optional<std::string> plain_file_name(const std::optional<std::string>& name);

// The id of the next part of a rejoined call: "{session}-{n}" for the first
// n from 2 to 999 with no file or folder of that name, else 1000. Should
// that name be taken too, the count goes on to the first free one, so an
// earlier part's tracks are never overwritten.
std::string rejoin_recording_id(const std::filesystem::path& recordings,
                                std::string_view session_id);

// meta.json's bytes: two-space pretty JSON in the record's key order, no
// final newline.
std::string encode_recording_meta(const RecordingMeta& meta);
// Reads the folder's meta.json: a regular file of at most kMaxMetaBytes,
// strict JSON, the record's form. Nothing when any of that fails.
std::optional<RecordingMeta> read_recording_meta(const std::filesystem::path& folder);
// Writes meta.json crash-safely (temporary file, rename). Fails when the
// folder is gone (a deleted recording is not brought back by a late write).
Status write_recording_meta(const std::filesystem::path& folder, const RecordingMeta& meta);

// The lock held across every read-modify-write of the folder's meta.json.
std::mutex& recording_meta_lock(const std::filesystem::path& folder);

// Under the folder's lock: reads meta.json, lets `change` edit it, writes it
// back. Nothing is written when the file can't be read or `change` answers
// false. Answers the record as written, or nothing.
std::optional<RecordingMeta> update_recording_meta_file(
    const std::filesystem::path& folder, const std::function<bool(RecordingMeta&)>& change);

// The 44-byte PCM header of a 16 kHz, 16-bit file with `channels` channels
// and `data_bytes` of samples (capped at kMaxWavDataBytes).
std::array<char, kWavHeaderBytes> wav_header(std::uint16_t channels, std::uint64_t data_bytes);

}  // namespace tv::call
