/*
 * Opens a recording as a checked regular file and feeds it to an HTTP request piece by piece,
 * asking before each piece whether a call runs. open_sized_upload_file gives the file and its
 * length; RecordingUploadStream takes over the file, next() produces the pieces, and fill() cuts
 * them to the sizes the client wants. Failures travel as text, from the system or from the call
 * check, up to the request.
 */
#include "cloud/upload_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/assign_or_return.h"
#include "runtime/required.h"

namespace tv::cloud {

namespace {

// Owns the descriptor from construction on; a copy would close the same number twice, hence the
// deleted copies.
class FdUploadFile final : public UploadFile {
 public:
  explicit FdUploadFile(int fd) : fd_(fd) {}
  ~FdUploadFile() override { ::close(fd_); }
  FdUploadFile(const FdUploadFile&) = delete;
  FdUploadFile& operator=(const FdUploadFile&) = delete;

  Result<std::size_t> read(char* buffer, std::size_t capacity) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, capacity);
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal that interrupts the read before any byte came is no error: the loop reads again.
      if (errno != EINTR) return err(std::strerror(errno));
    }
  }

 private:
  int fd_;
};

}  // namespace

Result<OpenedUploadFile> open_sized_upload_file(const std::filesystem::path& path) {
  // Opened without blocking so that a FIFO in the file's place cannot hang
  // the pass; only a regular file is read, then with blocking reads. The
  // type and the length come from the descriptor, never from the path again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return err(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the reason is saved first.
    const int e = errno;
    ::close(fd);
    return err(std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("not a regular file");
  }
  // If the flags can't be read they are left alone; the open still succeeds.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return OpenedUploadFile{std::make_unique<FdUploadFile>(fd),
                          static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0))};
}

Result<std::unique_ptr<UploadFile>> open_upload_file(const std::filesystem::path& path) {
  TV_ASSIGN_OR_RETURN(auto opened, open_sized_upload_file(path));
  return std::move(opened.file);
}

RecordingUploadStream::RecordingUploadStream(std::unique_ptr<UploadFile> file,
                                             std::function<bool()> call_running)
    : file_(required(std::move(file), "the recording file")),
      call_running_(required(std::move(call_running), "the call check")) {}

RecordingUploadStream::Item RecordingUploadStream::next() {
  if (phase_ == Phase::Finished) return {};
  // Asked before the phase changes and before any read, so no byte is lost and a later call can go
  // on from the same position.
  if (call_running_()) return {Item::Kind::Failure, {}, std::string(kCallStarted)};
  phase_ = Phase::Reading;
  std::string buffer(kUploadChunkBytes, '\0');
  auto n = file_->read(buffer.data(), buffer.size());
  if (!n.ok()) {
    phase_ = Phase::Ready;
    return {Item::Kind::Failure, {}, n.error()};
  }
  if (*n == 0) {
    phase_ = Phase::Finished;
    return {};
  }
  // The buffer shrinks to the bytes read; the min keeps a count above the capacity from growing it
  // with zeros.
  buffer.resize(std::min(*n, buffer.size()));
  phase_ = Phase::Ready;
  return {Item::Kind::Chunk, std::move(buffer), {}};
}

Result<std::size_t> RecordingUploadStream::fill(char* buffer, std::size_t capacity) {
  // Also true at the start, when both are 0, so the first call fetches the first piece. Later
  // calls ask next(), and with it the call check, only once the piece is used up: a call that
  // starts halfway through a piece stops the body at the next one.
  if (pending_sent_ == pending_.size()) {
    Item item = next();
    if (item.kind == Item::Kind::Failure) return err(std::move(item.error));
    if (item.kind == Item::Kind::End) return std::size_t{0};
    pending_ = std::move(item.bytes);
    pending_sent_ = 0;
  }
  const std::size_t n = std::min(capacity, pending_.size() - pending_sent_);
  std::memcpy(buffer, pending_.data() + pending_sent_, n);
  pending_sent_ += n;
  return n;
}

RecordingUploadStream stream_recording_upload(std::unique_ptr<UploadFile> file,
                                              std::function<bool()> call_running) {
  return RecordingUploadStream(std::move(file), std::move(call_running));
}

}  // namespace tv::cloud
