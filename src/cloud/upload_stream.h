// The body of the storage request that copies one call recording to the
// account: the file is read in pieces of at most 256 KiB while the body is
// sent, never whole into memory (recordings reach 1 GiB), and the body
// fails with "a call started" as soon as a call is running when the next
// piece is to begin, so an upload never competes with a live call for the
// network. The pieces already handed to the HTTP client may still go out;
// no further byte of the file is read.
//
// Threads: one stream is driven by the one thread that sends its request;
// it holds no lock. The call check is asked on that thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace tv::cloud {

inline constexpr std::size_t kUploadChunkBytes = 262'144;
inline constexpr std::string_view kCallStarted = "a call started";

// The recording file, read from its current position.
class UploadFile {
 public:
  virtual ~UploadFile() = default;
  // Up to `capacity` bytes into `buffer`: the count (0 at the end of the
  // file), or the system's error.
  virtual Result<std::size_t> read(char* buffer, std::size_t capacity) = 0;
};

// The file at `path`, opened for reading: "can't open the file: {}" is the
// caller's wording, the error here is the system's reason. Only a regular
// file is read: a FIFO or a device in its place is refused, and so is a
// link at the path itself (a link planted in a recording folder must never
// send the file it points to).
Result<std::unique_ptr<UploadFile>> open_upload_file(const std::filesystem::path& path);

// The same opened file with its length, both taken from the one descriptor,
// so the file whose length is announced is the file that is read.
struct OpenedUploadFile {
  std::unique_ptr<UploadFile> file;
  std::uint64_t size = 0;
};
Result<OpenedUploadFile> open_sized_upload_file(const std::filesystem::path& path);

class RecordingUploadStream {
 public:
  // One item of the body: a piece of 1 to 262,144 bytes, a failure that
  // ends the body, or the end.
  struct Item {
    enum class Kind { Chunk, Failure, End };
    Kind kind = Kind::End;
    std::string bytes;  // Chunk
    std::string error;  // Failure
  };

  // Nothing is read before the first item is asked for.
  RecordingUploadStream(std::unique_ptr<UploadFile> file, std::function<bool()> call_running);

  // The next item: asks the call check first ("a call started" while a
  // call runs, the file left where it was), then reads one piece into a
  // fresh zeroed buffer. A short read is passed on as it is; only a read of
  // 0 bytes ends the stream. A finished stream keeps answering the end.
  Item next();

  // The stream as an HTTP body source: copies the pieces out in the sizes
  // the client asks for, and fails the request at the first failure item.
  Result<std::size_t> fill(char* buffer, std::size_t capacity);

 private:
  enum class Phase { Ready, Reading, Finished };
  std::unique_ptr<UploadFile> file_;
  std::function<bool()> call_running_;
  Phase phase_ = Phase::Ready;
  // The piece being handed to the client, and how much of it went.
  std::string pending_;
  std::size_t pending_sent_ = 0;
};

// stream_recording_upload: a stream over an opened file and a call check.
RecordingUploadStream stream_recording_upload(std::unique_ptr<UploadFile> file,
                                              std::function<bool()> call_running);

}  // namespace tv::cloud
