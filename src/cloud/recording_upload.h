// The upload of one saved call recording to the account: the service names
// a signed storage target for it, the file goes straight to that storage in
// one streamed PUT, and the service is told that the upload is complete.
// Every way this ends is one UploadOutcome; nothing is written or logged
// here, and the audio file is only read.
//
// The storage is another party than the service: its client is not made
// from the service's builder, so the storage never sees the client headers
// or the sign-in token, and the headers the service asks for are sent only
// when they are valid header names and values.
//
// Threads: blocks for the three exchanges; the upload pass's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "cloud/cloud_copies.h"
#include "config/stored_records.h"

namespace tv::cloud {

inline constexpr std::uint64_t kMaxUploadBytes = 1'073'741'824;

// The storage request's total time limit for a file of `size` bytes:
// 120 s plus one second for every 25,000 bytes.
std::chrono::seconds storage_timeout(std::uint64_t size);

struct UploadCall {
  std::string api_base;
  std::string_view token;
  RecordingMeta meta;
  std::filesystem::path audio;
  // True while a call runs: asked before the storage request, before each
  // piece of the body and after a failed storage request.
  std::function<bool()> call_running;
  // Aborts a request in flight (the program stops).
  std::stop_token stop;
};

UploadOutcome upload_call_recording(const UploadCall& call);

}  // namespace tv::cloud
