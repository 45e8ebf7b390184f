/*
 * Sends one opened file and its form fields as a multipart POST and turns the result into a
 * transcript, a failure with two texts, or an abort. upload_for_transcription opens and checks the
 * file, then hands the HTTP client a callback into FilePieces, which reads the file as the body is
 * sent. The FilePieces object is shared between that callback and the function, so a read error
 * can still be fetched after the send. A reply that arrived whole goes to read_reply.
 */
#include "cloud/transcription_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "config/service_replies.h"
#include "net/http_client.h"
#include "net/service_requests.h"
#include "runtime/text.h"

namespace tv::cloud {

namespace {

constexpr std::string_view kUnreachable =
    "Talvoruna can't be reached. Check your internet connection and try again.";
constexpr std::string_view kUnreadable =
    "Talvoruna's server sent a reply it couldn't read. Try again.";
constexpr std::string_view kCouldNotOpen =
    "Talvoruna couldn't open that file. It may have been moved or deleted.";

UploadFailure failure(std::string_view user, std::string log) {
  return UploadFailure{std::string(user), std::move(log)};
}

// Closes the descriptor on every return path. FilePieces borrows the bare number, so this object
// has to outlive the send.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The file part's bytes: one read of a fresh zeroed 256 KiB piece at a time,
// each counted by the progress rule before the client takes it. Never more
// than the declared size is handed over, so a file that grows while it is
// sent cannot break the form's length; a file that ends before it is a read
// failure.
class FilePieces {
 public:
  FilePieces(int fd, std::uint64_t total, std::function<void(const UploadProgress&)> progress)
      : fd_(fd), total_(total), rule_(total), progress_(std::move(progress)) {}

  // Refills piece_ once it is used up, then copies out as much as the client has room for. With a
  // capacity of 16,384, a full piece of 262,144 bytes lasts 16 calls and costs one read. Returns 0
  // at the declared end and kSourceFailed on a failure.
  std::size_t fill(char* buffer, std::size_t capacity) {
    if (pos_ == piece_.size()) {
      if (handed_ >= total_) return 0;
      piece_.assign(kUploadPieceBytes, '\0');
      pos_ = 0;
      // The last read is cut to what is still owed: for 600,000 bytes in full reads the sizes are
      // 262,144, 262,144 and 75,712.
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(kUploadPieceBytes, total_ - handed_));
      ssize_t n;
      do n = ::read(fd_, piece_.data(), want);
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        // The return value has no room for a reason, so the text is kept here for the log.
        read_error_ = std::strerror(errno);
        piece_.clear();
        return http::kSourceFailed;
      }
      // A short read is normal: the piece shrinks to what came, and the next refill asks for the
      // rest.
      piece_.resize(static_cast<std::size_t>(n));
      if (n == 0) {
        // The form announced the file's whole length: a file that shrank
        // while it was sent can never complete it, and the peer would only
        // wait for bytes that never come. The upload fails here, at once.
        read_error_ = "the file ended after " + std::to_string(handed_) + " of " +
                      std::to_string(total_) + " bytes";
        return http::kSourceFailed;
      }
      handed_ += static_cast<std::uint64_t>(n);
      // The rule decides whether these bytes are worth an event; the callback may be empty and is
      // tested before the call.
      if (auto event = rule_.add(static_cast<std::uint64_t>(n)); event && progress_)
        progress_(*event);
    }
    const std::size_t take = std::min(capacity, piece_.size() - pos_);
    std::memcpy(buffer, piece_.data() + pos_, take);
    pos_ += take;
    return take;
  }

  const std::string& read_error() const { return read_error_; }

 private:
  int fd_;
  std::uint64_t total_;
  UploadProgressRule rule_;
  std::function<void(const UploadProgress&)> progress_;
  std::string piece_;
  std::size_t pos_ = 0;
  std::uint64_t handed_ = 0;
  std::string read_error_;
};

// The status is judged first, since an error reply need not hold the envelope. A parsed envelope
// without data, or with success false, counts as unreadable; a blank transcript gets its own
// message.
TranscriptionOutcome read_reply(const http::Reply& reply) {
  if (!reply.success())
    return failure(transcribe_status_text(reply.status, reply.body),
                   "status " + std::to_string(reply.status));
  auto envelope = envelope_from_json(reply.body);
  if (!envelope) return failure(kUnreadable, "bad reply: " + envelope.error());
  if (!envelope->data || !envelope->success) return failure(kUnreadable, "bad reply: no data");
  if (text::is_blank(envelope->data->transcript))
    return failure("No speech found in that file.", "no speech");
  FileTranscript out;
  out.text = envelope->data->transcript;
  // A duration of zero or less is left absent, as if the service had sent none.
  if (envelope->data->duration && *envelope->data->duration > 0)
    out.duration_secs = envelope->data->duration;
  return out;
}

}  // namespace

// 100 MiB gives 300 + 200 = 500 s. The size-based share is capped at 3300 s, reached at 1650 MiB,
// before the base is added.
std::chrono::seconds transcription_upload_timeout(std::uint64_t size) {
  const std::uint64_t mib = size / 1'048'576;
  return std::chrono::seconds(300 + std::min<std::uint64_t>(2 * mib, 3300));
}

TranscriptionOutcome upload_for_transcription(const TranscriptionUpload& upload,
                                              std::stop_token stop) {
  if (stop.stop_requested()) return UploadAborted{};
  Fd file;
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before the type check;
  // the flag is cleared again once the file is known to be regular.
  file.fd = ::open(upload.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) return failure(kCouldNotOpen, std::string("open: ") + std::strerror(errno));
  // A FIFO or device would block or never end: only regular files are sent.
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
    return failure(kCouldNotOpen, "open: not a regular file");
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

  // Shared, because a std::function may be copied and its copies must advance one common position.
  auto pieces = std::make_shared<FilePieces>(file.fd, upload.size, upload.progress);
  http::Request req;
  req.method = "POST";
  req.url = trim_api_base(upload.api_url) + "/api/transcribe";
  http::MultipartPart part;
  part.name = "file";
  part.filename = upload.prepared.upload_name;
  part.content_type = upload.prepared.content_type;
  part.source = [pieces](char* buffer, std::size_t capacity) {
    return pieces->fill(buffer, capacity);
  };
  // Must be the same number FilePieces got as its total, or the form's announced length and the
  // bytes handed over would differ.
  part.source_size = upload.size;
  req.multipart.push_back(std::move(part));
  for (const auto& [name, value] : upload.form_fields)
    req.multipart.push_back({name, value, std::nullopt, "", "", {}, 0});
  // Checked before the header is built, so an unusable token ends the upload without a connection.
  if (!http::is_safe_header_value(upload.token.view()))
    return failure(kUnreachable, "could not build HTTP client: the sign-in token is unusable");
  req.headers.push_back(http::bearer_header(upload.token.view()));
  req.stop = stop;

  auto client =
      http_client_builder()
          .connect_timeout(upload.connect_timeout)
          .timeout(upload.total_timeout.value_or(transcription_upload_timeout(upload.size)))
          .build();
  if (!client) return failure(kUnreachable, "could not build HTTP client: " + client.error());

  const http::Reply reply = client->send(req);
  // Tested before the outcome, so a stop isn't reported as a network failure; a reply that came in
  // just as the stop was requested is dropped too.
  if (reply.cancelled || stop.stop_requested()) return UploadAborted{};
  if (reply.outcome == http::Outcome::NoReply) {
    if (reply.failure == http::Reply::Failure::Timeout)
      return failure("This is taking longer than it should. Try again, or try a shorter recording.",
                     "timed out");
    std::string why = reply.error;
    // A failed read also ends the request, so the file's own error replaces the client's more
    // general one.
    if (!pieces->read_error().empty()) why = "reading the file: " + pieces->read_error();
    return failure(kUnreachable, "send: " + why);
  }
  if (reply.outcome == http::Outcome::BadBody)
    return failure(kUnreachable, "reply cut off: " + reply.error);
  return read_reply(reply);
}

}  // namespace tv::cloud
